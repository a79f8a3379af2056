#include "updates/installation_file_format.h"

#include <cstddef>

namespace krt::updates {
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
