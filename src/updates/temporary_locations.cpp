#include "updates/temporary_locations.h"

#include <cstdlib>
#include <system_error>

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

}  // namespace krt::updates
