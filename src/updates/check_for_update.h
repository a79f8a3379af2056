#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/url/url.h"
#include "updates/https_client.h"
#include "updates/installation.h"
#include "updates/update_failure.h"
#include "updates/update_manifest.h"

// One question to a server's update feed: is there a newer version for this installation? The
// feed's address comes from the server's origin, the answer is a manifest (update_manifest.h),
// and the outcome is the offer this installation takes from it, or none.
namespace krt::updates {

// An update the server offers for this installation: found by the feed check, downloaded and
// verified next, then installed.
struct AvailableUpdate {
  std::string version;               // the offered version, canonical (no leading "v")
  std::string current_version;       // the running version, canonical
  std::optional<std::string> notes;  // the release note exactly as the manifest has it
  std::string server_origin{};       // the server whose feed offered it
  std::string download_url;          // serialised absolute URL of the installation file
  std::string signature;             // Base64 of the minisign signature file
  std::filesystem::path program_file;
  PackageFormat package_format = PackageFormat::unknown;
};

// The longest manifest read. A manifest is a few hundred bytes; a longer answer is refused as a
// bad manifest, so that a server sending without end cannot fill the program's memory.
inline constexpr std::uint64_t kManifestLimit = std::uint64_t{1} << 20;

// The time limits of the feed request: those of every request, and three minutes for the
// whole of it. A manifest of the greatest length allowed arrives within that at 6 KB a second.
inline constexpr TransferLimits kFeedLimits{.total = std::chrono::minutes(3)};

// An update, no update (nothing), or the reason there is no answer.
using UpdateCheck = std::expected<std::optional<AvailableUpdate>, UpdateFailure>;

// Asks the feed of `server_origin` with the facts of the running program. Makes at most one
// request, shows and writes nothing, keeps no state. A request that goes past `limits` ends
// as a transport failure.
UpdateCheck check_for_update(std::string_view server_origin,
                             const TransferLimits& limits = kFeedLimits);

// The same with the installation facts given by the caller.
UpdateCheck check_for_update(std::string_view server_origin, const InstallationFacts& facts,
                             const TransferLimits& limits = kFeedLimits);

// The outcome of a manifest that has been read: no update unless its version is newer than
// the running one, otherwise the entry of the first platform key this installation has.
UpdateCheck offer_from_manifest(const UpdateManifest& manifest, const InstallationFacts& facts,
                                const std::filesystem::path& program_file);

// Where the update feed of a server lives, and the substitution of the feed's URL variables.

inline constexpr std::string_view kUpdateFeedPath = "/api/desktop/update.json";

// The server origin followed by the feed path, parsed as an absolute URL whose scheme is
// "https". Fails as bad endpoint when it does not parse, as insecure endpoint otherwise.
std::expected<base::Url, UpdateFailure> parse_update_endpoint(std::string_view server_origin);

// The version text as it goes into a URL: bytes 0x00 to 0x1F, "+", 0x7F and every byte above
// 0x7F become "%" and two upper-case hexadecimal digits.
std::string percent_encode_version(std::string_view version);

// Replaces every occurrence of the variables current_version, target, arch and bundle_type in
// a serialised URL: first in their percent-encoded spellings (as they stand in a parsed path),
// then in their plain spellings (as they survive in a query).
std::string substitute_url_variables(std::string_view serialized_url,
                                     const InstallationFacts& facts);

}  // namespace krt::updates
