/*
 * Turns failure kinds into fixed names. The enum overloads map each enumerator through a switch,
 * and the variant overload passes the kind it holds to one of them. The returned views refer to
 * string literals, so they stay valid for the whole run.
 */
#include "updates/update_failure.h"

namespace krt::updates {

std::string_view describe(UpdateFailure failure) {
  switch (failure) {
    case UpdateFailure::bad_endpoint:
      return "bad endpoint";
    case UpdateFailure::insecure_endpoint:
      return "insecure endpoint";
    case UpdateFailure::program_file_unknown:
      return "program file unknown";
    case UpdateFailure::transport_failure:
      return "transport failure";
    case UpdateFailure::no_release:
      return "no release";
    case UpdateFailure::bad_manifest:
      return "bad manifest";
    case UpdateFailure::no_matching_platform:
      return "no matching platform";
    case UpdateFailure::download_failed:
      return "download failed";
    case UpdateFailure::download_refused:
      return "download refused";
    case UpdateFailure::bad_signature:
      return "bad signature";
    case UpdateFailure::signed_version_mismatch:
      return "signed version mismatch";
  }
  // Reached for a value outside the enumerators. The switch has no default label, so a compiler
  // can warn when a new kind lacks its case.
  return "unknown failure";
}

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
  return "unknown failure";
}

std::string_view describe(const InstallUpdateFailure& failure) {
  // The generic lambda lets the held enum type pick the overload; an exact match beats conversion
  // to the variant, so this does not call itself.
  return std::visit([](auto kind) { return describe(kind); }, failure);
}

}  // namespace krt::updates
