#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updates/semantic_version.h"
#include "updates/update_failure.h"

// What the update feed needs to know about this installation, and what a file must look like
// to be installed in its package format. The facts are fixed for the life of the process:
// build settings, the platform, and the program file.
namespace krt::updates {

// How the program was installed, as recorded by the packaging step (never guessed).
enum class PackageFormat { deb, rpm, appimage, unknown };

std::string_view package_format_name(PackageFormat format);

// "deb", "rpm" or "appimage"; any other text is unknown.
PackageFormat parse_package_format(std::string_view name);

struct InstallationFacts {
  SemanticVersion current_version;
  std::string target;  // the operating system, "linux"
  std::string arch;    // the processor architecture, "x86_64"
  PackageFormat package_format = PackageFormat::unknown;
  std::optional<std::filesystem::path> program_file;
};

// The facts of the running program: its version and package format from the build settings,
// the platform it was built for and the program file (see program_file.h).
InstallationFacts installation_facts();

// The manifest keys that can name this installation's file, most specific first:
// "target-arch-format" (left out when the format is unknown), then "target-arch".
std::vector<std::string> platform_keys(const InstallationFacts& facts);

// The test a verified file must pass before it is installed: a Debian package for dpkg, an RPM
// package for rpm, or an ELF executable that replaces the program file.
//
// Succeeds when `bytes` have the length and the leading bytes of the kind `format` installs
// (an ELF executable for appimage and unknown); fails with invalid_format otherwise. A gzip
// file is never accepted as an executable, and nothing is ever unpacked.
std::expected<void, InstallFailure> check_installation_file(PackageFormat format,
                                                            std::string_view bytes);

}  // namespace krt::updates
