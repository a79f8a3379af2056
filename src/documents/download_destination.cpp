#include "documents/download_destination.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/unicode.h"
#include "base/url/url.h"
#include "documents/file_names.h"

namespace krt::documents {
namespace {

// The last component of a path written as text: empty components and "." do not count, and a
// path that ends in ".." or consists of nothing else names no file.
std::optional<std::string_view> last_component(std::string_view path) {
  std::optional<std::string_view> last;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    if (!component.empty() && component != ".") {
      last = component;
    }
    if (slash == std::string_view::npos) {
      break;
    }
    path.remove_prefix(slash + 1);
  }
  if (last == "..") {
    return std::nullopt;
  }
  return last;
}

// The last segment of the URL's path in its serialised, still percent-encoded form. URLs
// without a path of segments (blob:, data:, unparsable ones) give the empty name.
std::string last_url_segment(std::string_view url) {
  const auto parsed = base::parse_url(url);
  if (!parsed || parsed->has_opaque_path || parsed->path.empty()) {
    return {};
  }
  return parsed->path.back();
}

bool is_taken(const std::filesystem::path& candidate) {
  struct stat info {};
  return ::lstat(candidate.c_str(), &info) == 0;
}

}  // namespace

std::optional<std::filesystem::path> download_destination(
    const std::optional<std::filesystem::path>& download_directory, std::string_view url,
    std::string_view proposed_destination) {
  if (!download_directory) {
    return std::nullopt;
  }
  const auto proposed_name = last_component(proposed_destination);
  const std::string name =
      proposed_name ? base::replace_invalid_utf8(*proposed_name) : last_url_segment(url);
  const std::string safe = safe_file_name(name);
  std::filesystem::path candidate = *download_directory / safe;
  if (!is_taken(candidate)) {
    return candidate;
  }
  for (unsigned long long n = 1;; ++n) {
    candidate = *download_directory / numbered_file_name(safe, n);
    if (!is_taken(candidate)) {
      return candidate;
    }
  }
}

}  // namespace krt::documents
