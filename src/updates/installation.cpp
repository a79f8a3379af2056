#include "updates/installation.h"

#include <cstddef>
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

namespace {

struct FileKind {
  std::size_t minimum_size;
  std::string_view signature;
};

// An ar archive whose first member is "debian-binary", as every Debian package begins.
constexpr FileKind kDebianPackage{21,
                                  "!<arch>\n"
                                  "debian-binary"};
// The lead of an RPM package.
constexpr FileKind kRpmPackage{97, "\xED\xAB\xEE\xDB"};
// An ELF executable, which an AppImage is.
constexpr FileKind kExecutable{53,
                               "\x7F"
                               "ELF"};
constexpr std::string_view kGzipSignature = "\x1F\x8B";

bool is_of_kind(std::string_view bytes, const FileKind& kind) {
  return bytes.size() >= kind.minimum_size && bytes.starts_with(kind.signature);
}

const FileKind& required_kind(PackageFormat format) {
  switch (format) {
    case PackageFormat::deb:
      return kDebianPackage;
    case PackageFormat::rpm:
      return kRpmPackage;
    case PackageFormat::appimage:
    case PackageFormat::unknown:
      break;
  }
  return kExecutable;
}

}  // namespace

std::expected<void, InstallFailure> check_installation_file(PackageFormat format,
                                                            std::string_view bytes) {
  const FileKind& kind = required_kind(format);
  // A compressed file cannot begin like an executable; the explicit test keeps it that way
  // should the executable's test ever be widened.
  if (&kind == &kExecutable && bytes.starts_with(kGzipSignature)) {
    return std::unexpected(InstallFailure::invalid_format);
  }
  if (!is_of_kind(bytes, kind)) {
    return std::unexpected(InstallFailure::invalid_format);
  }
  return {};
}

}  // namespace krt::updates
