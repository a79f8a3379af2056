#include "updates/install_update.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/file_io.h"
#include "base/program_language.h"
#include "base/random_name.h"
#include "base/xdg_dirs.h"
#include "updates/download_and_verify.h"
#include "updates/external_programs.h"
#include "updates/installation.h"
#include "updates/update_texts.h"

namespace krt::updates {
namespace {

std::expected<void, InstallFailure> install_package_file(const AvailableUpdate& update,
                                                         std::string_view bytes,
                                                         const PackageTool& tool) {
  if (auto checked = check_installation_file(update.package_format, bytes); !checked) {
    return checked;
  }
  return install_package(bytes, tool, temporary_locations(update.program_file));
}

}  // namespace

std::expected<void, InstallFailure> install_verified_file(const AvailableUpdate& update,
                                                          std::string_view bytes) {
  switch (update.package_format) {
    case PackageFormat::deb:
      return install_package_file(update, bytes, kDebianTool);
    case PackageFormat::rpm:
      return install_package_file(update, bytes, kRpmTool);
    case PackageFormat::appimage:
    case PackageFormat::unknown:
      break;
  }
  return replace_program_file(update.program_file, bytes);
}

std::expected<void, InstallUpdateFailure> install_update(shell::Shell& shell,
                                                         const AvailableUpdate& update,
                                                         std::string_view public_key,
                                                         const TransferLimits& limits) {
  const auto bytes = download_and_verify(update, public_key, limits);
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  // From here on the installed program changes. Closing the window must not end the program
  // in the middle of that: the shell waits for the guard, telling the user why. The download
  // before may be cut off at any time, since it changes nothing.
  const auto guard =
      shell.hold_exit(update_texts(base::program_language(), update).installing_notice);
  if (!guard) {
    return std::unexpected(InstallFailure::program_ending);
  }
  if (auto installed = install_verified_file(update, *bytes); !installed) {
    return std::unexpected(installed.error());
  }
  shell.request_restart();
  return {};
}

// The package route.

namespace {

constexpr std::string_view kPrefix = "krt-update-";
// The package waits in a shared temporary location until the package manager runs with
// administrator rights. Made reachable by its owner alone from the start, the directory lets
// no other local user replace the verified package in that time.
constexpr mode_t kStagingMode = 0700;

struct StagedPackage {
  TemporaryDirectory directory;
  std::filesystem::path file;
};

std::optional<StagedPackage> stage_package(std::string_view package, const PackageTool& tool,
                                           const std::vector<std::filesystem::path>& locations) {
  const std::string prefix = std::string(kPrefix) + std::string(tool.extension) + '-';
  const std::string name = "package." + std::string(tool.extension);
  for (const auto& location : locations) {
    auto directory = TemporaryDirectory::create(location, prefix, kStagingMode);
    if (!directory) {
      continue;
    }
    auto file = directory->path() / name;
    if (base::replace_file_atomically(file, package, std::nullopt)) {
      return StagedPackage{std::move(*directory), std::move(file)};
    }
    // The directory goes away with `directory`; the next location may have room.
  }
  return std::nullopt;
}

std::vector<std::string> command(std::initializer_list<std::string_view> leading,
                                 const PackageTool& tool, const std::filesystem::path& file) {
  std::vector<std::string> argv(leading.begin(), leading.end());
  argv.emplace_back(tool.tool);
  argv.emplace_back(tool.option);
  argv.push_back(file.string());
  return argv;
}

// sudo with the password on its standard input, followed by the one line feed that ends it.
// Nothing when there is no password or sudo refused it; an error when sudo could not be run.
std::expected<bool, InstallFailure> install_with_password(const PackageTool& tool,
                                                          const std::filesystem::path& file) {
  auto password = ask_for_password();
  if (!password) {
    return false;
  }
  password->append("\n");
  const auto status = run_with_input(command({"sudo", "-S"}, tool, file), password->view());
  password->clear();
  if (!status) {
    return std::unexpected(InstallFailure::io_error);
  }
  return *status == 0;
}

}  // namespace

std::expected<void, InstallFailure> install_package(
    std::string_view package, const PackageTool& tool,
    const std::vector<std::filesystem::path>& locations) {
  const auto staged = stage_package(package, tool, locations);
  if (!staged) {
    return std::unexpected(InstallFailure::no_temporary_directory);
  }
  // A refused or cancelled authentication only moves on to the next way of asking for it.
  if (const auto status = run_and_wait(command({"pkexec"}, tool, staged->file));
      status && *status == 0) {
    return {};
  }
  const auto with_password = install_with_password(tool, staged->file);
  if (!with_password) {
    return std::unexpected(with_password.error());
  }
  if (*with_password) {
    return {};
  }
  const auto status = run_and_wait(command({"sudo"}, tool, staged->file));
  if (!status) {
    return std::unexpected(InstallFailure::io_error);
  }
  if (*status != 0) {
    return std::unexpected(InstallFailure::package_installation_failed);
  }
  return {};
}

// The program-file swap.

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

// Temporary locations and directories.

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
