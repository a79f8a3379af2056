#include "base/program_file.h"

#include <cstdlib>
#include <system_error>

namespace krt::base {
namespace {

std::optional<std::filesystem::path> read_executable_path() {
  // The kernel's link names the executable itself, with every symbolic link already resolved.
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) {
    return std::nullopt;
  }
  return path;
}

// Initialised before main runs, so the path is the one the process was started from even when
// the file is replaced or moved later.
const std::optional<std::filesystem::path> g_executable_at_start = read_executable_path();

}  // namespace

const std::optional<std::filesystem::path>& executable_path_at_start() {
  return g_executable_at_start;
}

std::optional<std::filesystem::path> program_file() {
  // An empty APPIMAGE names no file; replacing or starting "" could only fail later.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage != nullptr && *appimage != '\0') {
    return std::filesystem::path(appimage);
  }
  return executable_path_at_start();
}

}  // namespace krt::base
