#include "updates/program_file_replacement.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "updates/installation.h"
#include "updates/installation_file_format.h"
#include "updates/temporary_directory.h"
#include "updates/whole_file_write.h"

namespace krt::updates {
namespace {

constexpr std::string_view kPrefix = "krt-update-appimage-";
constexpr mode_t kPermissionBits = 07777;

// The old program file, moved aside into its own directory.
struct Backup {
  TemporaryDirectory directory;
  std::filesystem::path file;
  mode_t mode = 0;
};

// One location's try. Nothing: the location does not serve, try the next one.
std::optional<std::expected<Backup, InstallFailure>> move_aside_in(
    const std::filesystem::path& location, const std::filesystem::path& program_file,
    dev_t device) {
  auto directory = TemporaryDirectory::create(location, kPrefix);
  if (!directory) {
    return std::nullopt;
  }
  struct stat status {};
  if (::stat(directory->path().c_str(), &status) != 0 || status.st_dev != device) {
    return std::nullopt;
  }
  // Only the owner may reach the old program file while it waits here.
  if (::chmod(directory->path().c_str(), 0700) != 0) {
    return std::unexpected(InstallFailure::io_error);
  }
  struct stat program_status {};
  if (::stat(program_file.c_str(), &program_status) != 0) {
    return std::unexpected(InstallFailure::io_error);
  }
  auto backup = directory->path() / kBackupName;
  if (std::rename(program_file.c_str(), backup.c_str()) != 0) {
    if (errno == EXDEV) {
      return std::nullopt;
    }
    return std::unexpected(InstallFailure::io_error);
  }
  return Backup{std::move(*directory), std::move(backup), program_status.st_mode & kPermissionBits};
}

std::expected<Backup, InstallFailure> move_aside(
    const std::filesystem::path& program_file, dev_t device,
    const std::vector<std::filesystem::path>& locations) {
  for (const auto& location : locations) {
    if (auto outcome = move_aside_in(location, program_file, device)) {
      return std::move(*outcome);
    }
  }
  return std::unexpected(InstallFailure::no_temporary_directory_on_same_file_system);
}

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

std::expected<void, InstallFailure> replace_program_file(
    const std::filesystem::path& program_file, std::string_view executable,
    const std::vector<std::filesystem::path>& locations) {
  struct stat status {};
  const auto target = resolved(program_file);
  if (!target || ::stat(target->c_str(), &status) != 0) {
    return std::unexpected(InstallFailure::io_error);
  }
  if (auto checked = check_installation_file(PackageFormat::appimage, executable); !checked) {
    return std::unexpected(checked.error());
  }
  auto backup = move_aside(*target, status.st_dev, locations);
  if (!backup) {
    return std::unexpected(backup.error());
  }
  // The new file must be on the disk before the only other copy, the backup, is deleted.
  if (!write_whole_file(*target, executable, backup->mode, Sync::yes)) {
    if (std::rename(backup->file.c_str(), target->c_str()) != 0) {
      backup->directory.keep();
    }
    return std::unexpected(InstallFailure::io_error);
  }
  return {};
}

}  // namespace krt::updates
