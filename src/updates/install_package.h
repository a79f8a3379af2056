#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "updates/update_failure.h"

// Installing a verified Debian or RPM package with administrator rights: through polkit
// first, then with the user's password given to sudo, then through sudo's own prompt. The
// package waits for the package manager in a temporary directory of its own.
namespace krt::updates {

// The package manager that installs one kind of package.
struct PackageTool {
  std::string_view tool;       // the program run with administrator rights
  std::string_view option;     // its option for installing a package file
  std::string_view extension;  // the package file's extension
};

inline constexpr PackageTool kDebianTool{"dpkg", "-i", "deb"};
inline constexpr PackageTool kRpmTool{"rpm", "-U", "rpm"};

// Writes `package` to "package." + extension in a new temporary directory in the first of
// `locations` that takes it, then runs, until one exits with status 0: `pkexec` tool option
// file; `sudo -S` tool option file with the password from the prompt (see external_programs.h)
// on its standard input; plain `sudo` tool option file. The directory is removed in every
// outcome.
std::expected<void, InstallFailure> install_package(
    std::string_view package, const PackageTool& tool,
    const std::vector<std::filesystem::path>& locations);

// Where a package may wait, in order: the system's temporary directory (`TMPDIR` when set and
// not empty, otherwise "/tmp"), the user's cache directory (`XDG_CACHE_HOME` when absolute,
// otherwise ".cache" in the home directory; left out when there is no home directory), and the
// directory that contains `program_file`. Relative paths are made absolute against the
// current working directory. Reads the environment afresh on every call.
std::vector<std::filesystem::path> temporary_locations(const std::filesystem::path& program_file);

}  // namespace krt::updates
