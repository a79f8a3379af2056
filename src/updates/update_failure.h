#pragma once

#include <string_view>

// Why an update check or an update download ended without a result. The update task branches
// on the kind only; nothing of it is shown to the user or logged.
namespace krt::updates {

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

}  // namespace krt::updates
