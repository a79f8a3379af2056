#include "updates/installation.h"

#include <stdexcept>

#include "base/program_file.h"
#include "build_config.h"

namespace krt::updates {
namespace {

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
#error "the update feed knows no name for this processor architecture"
#endif

constexpr std::string_view kTarget = "linux";

}  // namespace

std::string_view package_format_name(PackageFormat format) {
  switch (format) {
    case PackageFormat::deb:
      return "deb";
    case PackageFormat::rpm:
      return "rpm";
    case PackageFormat::appimage:
      return "appimage";
    case PackageFormat::unknown:
      return "unknown";
  }
  return "unknown";
}

PackageFormat parse_package_format(std::string_view name) {
  if (name == "deb") {
    return PackageFormat::deb;
  }
  if (name == "rpm") {
    return PackageFormat::rpm;
  }
  if (name == "appimage") {
    return PackageFormat::appimage;
  }
  return PackageFormat::unknown;
}

InstallationFacts installation_facts() {
  auto version = parse_semantic_version(build::kVersion);
  if (!version) {
    // The build writes the project version here; anything else is a fault of the build.
    throw std::logic_error("the program version is not a semantic version");
  }
  return {
      .current_version = std::move(*version),
      .target = std::string(kTarget),
      .arch = std::string(kArch),
      .package_format = parse_package_format(build::kPackageFormat),
      .program_file = base::program_file(),
  };
}

std::vector<std::string> platform_keys(const InstallationFacts& facts) {
  const std::string general = facts.target + '-' + facts.arch;
  if (facts.package_format == PackageFormat::unknown) {
    return {general};
  }
  return {general + '-' + std::string(package_format_name(facts.package_format)), general};
}

}  // namespace krt::updates
