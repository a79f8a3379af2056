#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "updates/update_failure.h"

// Installing a verified Debian or RPM package with administrator rights: through polkit
// first, then with the user's password given to sudo, then through sudo's own prompt.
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

}  // namespace krt::updates
