/*
 * Works out the user's configuration, cache and data directories, the application's own directory
 * inside each, and the download directory. An environment variable is tried first, then a default
 * below the home directory, which comes from HOME or the password database. A failure to find the
 * home directory travels up as the error of std::expected, except that user_download_dir() turns
 * it into an empty result. Paths are worked out afresh on each call.
 */
#include "base/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/app_identity.h"
#include "base/file_io.h"

namespace krt::base {
namespace {

std::expected<std::filesystem::path, std::string> base_dir(const char* variable,
                                                           std::string_view fallback) {
  const char* value = std::getenv(variable);
  // An empty or relative value counts as unset: with XDG_CACHE_HOME="tmp" and the home "/home/u"
  // the result is "/home/u/.cache".
  if (value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  auto home = home_dir();
  if (!home) {
    return home;
  }
  // `fallback` must be relative, since "/" with an absolute right-hand side would discard the home
  // directory.
  return *home / fallback;
}

// Unquotes a value of user-dirs.dirs: a double-quoted shell string in which "$HOME" may start
// the path and backslash escapes the next character.
std::optional<std::filesystem::path> parse_user_dir_value(std::string_view value,
                                                          const std::filesystem::path& home) {
  // The size test stops a lone quote from serving as both ends and size() - 2 from wrapping
  // around.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
    return std::nullopt;
  }
  value = value.substr(1, value.size() - 2);
  std::string path;
  if (value.starts_with("$HOME")) {
    path = home.string();
    value.remove_prefix(5);
    // "$HOME" must be the whole variable name, so "$HOMEX/d" is refused.
    if (!value.empty() && value.front() != '/') {
      return std::nullopt;
    }
  } else if (!value.starts_with("/")) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept.
    if (value[i] == '\\' && i + 1 < value.size()) {
      ++i;
    }
    path += value[i];
  }
  return std::filesystem::path(path);
}

std::expected<std::filesystem::path, std::string> in_app_dir(
    std::expected<std::filesystem::path, std::string> base) {
  if (!base) {
    return base;
  }
  return *base / kAppIdentifier;
}

}  // namespace

std::expected<std::filesystem::path, std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home);
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf() returns -1 when it has no limit to report, hence the fixed size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result);
  // A user without an entry shows up as error 0 with a null result, so both are checked.
  if (error != 0 || result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] == '\0') {
    return std::unexpected("the home directory cannot be determined");
  }
  // pw_dir points into `buffer`, so the path has to be built before that goes away.
  return std::filesystem::path(result->pw_dir);
}

std::expected<std::filesystem::path, std::string> config_home() {
  return base_dir("XDG_CONFIG_HOME", ".config");
}

std::expected<std::filesystem::path, std::string> cache_home() {
  return base_dir("XDG_CACHE_HOME", ".cache");
}

std::expected<std::filesystem::path, std::string> data_home() {
  return base_dir("XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> app_config_dir() {
  return in_app_dir(config_home());
}

std::expected<std::filesystem::path, std::string> app_cache_dir() {
  return in_app_dir(cache_home());
}

std::expected<std::filesystem::path, std::string> app_data_dir() {
  return in_app_dir(data_home());
}

std::optional<std::filesystem::path> user_download_dir() {
  const auto config = config_home();
  const auto home = home_dir();
  if (!config || !home) {
    return std::nullopt;
  }
  const auto content = read_file(*config / "user-dirs.dirs");
  if (!content) {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> found;
  std::istringstream lines(*content);
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view text(line);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
      text.remove_prefix(1);
    }
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
    if (text.starts_with(kKey)) {
      text.remove_prefix(kKey.size());
      // parse_user_dir_value() expects the closing quote to come last, so trailing blanks and the
      // "\r" of a CRLF line go first.
      while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
      }
      // The last matching line wins, even if it is malformed and clears an earlier good value.
      found = parse_user_dir_value(text, *home);
    }
  }
  // "$HOME/" and "$HOME" both name the home directory.
  const auto without_trailing_slash = [](const std::filesystem::path& path) {
    std::filesystem::path normal = path.lexically_normal();
    // "/home/u/" has an empty filename, so its parent "/home/u" is taken; the root stays as it is.
    return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
  };
  // An entry that names the home directory itself is treated as no download directory.
  if (found && without_trailing_slash(*found) == without_trailing_slash(*home)) {
    return std::nullopt;
  }
  return found;
}

}  // namespace krt::base
