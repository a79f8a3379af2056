#include "updates/replace_program_file.h"

#include <sys/stat.h>

#include <optional>
#include <system_error>

#include "base/file_io.h"
#include "updates/installation.h"

namespace krt::updates {
namespace {

constexpr mode_t kPermissionBits = 07777;

// The file the path names after symbolic links are followed: that file is the installation,
// and replacing a link by a copy would leave the installation itself old.
std::optional<std::filesystem::path> resolved(const std::filesystem::path& program_file) {
  std::error_code error;
  auto target = std::filesystem::canonical(program_file, error);
  if (error) {
    return std::nullopt;
  }
  return target;
}

}  // namespace

std::expected<void, InstallFailure> replace_program_file(const std::filesystem::path& program_file,
                                                         std::string_view executable) {
  struct stat status {};
  const auto target = resolved(program_file);
  if (!target || ::stat(target->c_str(), &status) != 0) {
    return std::unexpected(InstallFailure::io_error);
  }
  if (auto checked = check_installation_file(PackageFormat::appimage, executable); !checked) {
    return std::unexpected(checked.error());
  }
  // Beside the old file the rename cannot cross file systems, and it replaces the old file in
  // one step; no copy of the old version is needed to undo anything.
  const auto replaced =
      base::replace_file_atomically(*target, executable, status.st_mode & kPermissionBits);
  if (!replaced) {
    return std::unexpected(replaced.error().no_new_file
                               ? InstallFailure::no_temporary_directory_on_same_file_system
                               : InstallFailure::io_error);
  }
  return {};
}

}  // namespace krt::updates
