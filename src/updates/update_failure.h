#pragma once

#include <string_view>
#include <variant>

// The ways the updater's steps end without their result: the update check and the download
// with its signature check (UpdateFailure), and the installation (InstallFailure).
namespace krt::updates {

// Why an update check or an update download ended without a result. The update task branches
// on the kind only; nothing of it is shown to the user or logged.

enum class UpdateFailure {
  // The feed.
  bad_endpoint,          // the endpoint, before or after substitution, is not an absolute URL
  insecure_endpoint,     // the endpoint's scheme is not "https"
  program_file_unknown,  // neither APPIMAGE nor the executable's path is known
  transport_failure,     // no HTTP response to the feed request
  no_release,            // the feed answered with a status outside 200 to 299
  bad_manifest,          // the feed's body is not a valid update manifest, or is too long
  no_matching_platform,  // a newer version without an entry for this installation
  // The download and its signature.
  download_failed,          // no response, or the body ended early or was too long
  download_refused,         // the download answered with a status outside 200 to 299
  bad_signature,            // key or signature malformed, or the signature does not hold
  signed_version_mismatch,  // the signature was made for another version
};

// A short lower-case name of the kind, for test output and diagnostics.
std::string_view describe(UpdateFailure failure);

// Why an installation attempt ended without a restart. The update task only tells the user
// that the update could not be installed; the kind exists for tests and diagnostics.
enum class InstallFailure {
  invalid_format,          // the file is not of the kind the package format requires
  no_temporary_directory,  // no temporary location took the staged package (deb, rpm)
  no_temporary_directory_on_same_file_system,  // no new file beside the program file (AppImage)
  package_installation_failed,  // pkexec, "sudo -S" and plain sudo all ended without success
  io_error,        // a status, permission, rename or write failed, or sudo could not be run
  program_ending,  // the program was already ending, so the installation did not start
};

// A failure of the download or of its signature check, passed on unchanged, or one of the
// installation itself.
using InstallUpdateFailure = std::variant<UpdateFailure, InstallFailure>;

// A short lower-case name of the kind, for test output and diagnostics.
std::string_view describe(InstallFailure failure);
std::string_view describe(const InstallUpdateFailure& failure);

}  // namespace krt::updates
