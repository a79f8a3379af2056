/*
 * Names failures with string literals, so the returned views stay valid; a variant is first
 * unwrapped to its kind.
 */
#include "updates/install_failure.h"

namespace krt::updates {

std::string_view describe(InstallFailure failure) {
  switch (failure) {
    case InstallFailure::invalid_format:
      return "invalid format";
    case InstallFailure::no_temporary_directory:
      return "no temporary directory";
    case InstallFailure::no_temporary_directory_on_same_file_system:
      return "no temporary directory on the same file system";
    case InstallFailure::package_installation_failed:
      return "package installation failed";
    case InstallFailure::io_error:
      return "I/O error";
    case InstallFailure::program_ending:
      return "program ending";
  }
  // Reached only by a value that matches no enumerator, such as one from a cast.
  return "unknown failure";
}

std::string_view describe(const InstallUpdateFailure& failure) {
  // Each alternative needs its own overload: without one it would convert back to the variant and
  // recurse endlessly.
  return std::visit([](auto kind) { return describe(kind); }, failure);
}

}  // namespace krt::updates
