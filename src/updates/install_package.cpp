#include "updates/install_package.h"

#include <sys/stat.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/file_io.h"
#include "base/temporary_files.h"
#include "base/xdg_dirs.h"
#include "updates/external_programs.h"

namespace krt::updates {
namespace {

constexpr std::string_view kPrefix = "krt-update-";
// The package waits in a shared temporary location until the package manager runs with
// administrator rights. Made reachable by its owner alone from the start, the directory lets
// no other local user replace the verified package in that time.
constexpr mode_t kStagingMode = 0700;

struct StagedPackage {
  base::TemporaryDirectory directory;
  std::filesystem::path file;
};

std::optional<StagedPackage> stage_package(std::string_view package, const PackageTool& tool,
                                           const std::vector<std::filesystem::path>& locations) {
  const std::string prefix = std::string(kPrefix) + std::string(tool.extension) + '-';
  const std::string name = "package." + std::string(tool.extension);
  for (const auto& location : locations) {
    auto directory = base::TemporaryDirectory::create(location, prefix, kStagingMode);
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
