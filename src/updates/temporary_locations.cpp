#include "updates/temporary_locations.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "base/random_name.h"
#include "base/xdg_dirs.h"

namespace krt::updates {
namespace {

std::filesystem::path absolute_or_as_is(const std::filesystem::path& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute;
}

std::filesystem::path system_temporary_directory() {
  // An empty TMPDIR names no directory; taking it as the working directory would surprise.
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') {
    return tmpdir;
  }
  return "/tmp";
}

}  // namespace

std::vector<std::filesystem::path> temporary_locations(const std::filesystem::path& program_file) {
  std::vector<std::filesystem::path> locations;
  locations.push_back(absolute_or_as_is(system_temporary_directory()));
  if (auto cache = base::cache_home()) {
    locations.push_back(absolute_or_as_is(*cache));
  }
  locations.push_back(absolute_or_as_is(program_file).parent_path());
  return locations;
}

namespace {

constexpr std::size_t kRandomLength = 6;
// 36 to the power of six names exist; this many collisions in a row mean something else is
// wrong with the location.
constexpr int kAttempts = 1000;

}  // namespace

std::expected<TemporaryDirectory, int> TemporaryDirectory::create(
    const std::filesystem::path& location, std::string_view prefix, mode_t mode) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto candidate = location / (std::string(prefix) + base::random_name(kRandomLength));
    if (::mkdir(candidate.c_str(), mode) == 0) {
      return TemporaryDirectory(std::move(candidate));
    }
    if (errno != EEXIST) {
      return std::unexpected(errno);
    }
  }
  return std::unexpected(EEXIST);
}

TemporaryDirectory::TemporaryDirectory(TemporaryDirectory&& other) noexcept
    : m_path(std::exchange(other.m_path, {})) {
}

TemporaryDirectory& TemporaryDirectory::operator=(TemporaryDirectory&& other) noexcept {
  if (this != &other) {
    remove();
    m_path = std::exchange(other.m_path, {});
  }
  return *this;
}

TemporaryDirectory::~TemporaryDirectory() {
  remove();
}

void TemporaryDirectory::remove() {
  if (!m_path.empty()) {
    // Symbolic links inside are removed, never followed.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
    m_path.clear();
  }
}

}  // namespace krt::updates
