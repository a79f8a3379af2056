#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updates/semantic_version.h"

// What the update feed needs to know about this installation. The facts are fixed for the life
// of the process: build settings, the platform, and the program file.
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

}  // namespace krt::updates
