#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "updates/available_update.h"
#include "updates/installation.h"
#include "updates/update_failure.h"
#include "updates/update_manifest.h"

// One question to a server's update feed: is there a newer version for this installation?
namespace krt::updates {

// The longest manifest read. A manifest is a few hundred bytes; a longer answer is refused as a
// bad manifest, so that a server sending without end cannot fill the program's memory.
inline constexpr std::uint64_t kManifestLimit = std::uint64_t{1} << 20;

// An update, no update (nothing), or the reason there is no answer.
using UpdateCheck = std::expected<std::optional<AvailableUpdate>, UpdateFailure>;

// Asks the feed of `server_origin` with the facts of the running program. Makes at most one
// request, shows and writes nothing, keeps no state; waits on the network without a time limit.
UpdateCheck check_for_update(std::string_view server_origin);

// The same with the installation facts given by the caller.
UpdateCheck check_for_update(std::string_view server_origin, const InstallationFacts& facts);

// The outcome of a manifest that has been read: no update unless its version is newer than
// the running one, otherwise the entry of the first platform key this installation has.
UpdateCheck offer_from_manifest(const UpdateManifest& manifest, const InstallationFacts& facts,
                                const std::filesystem::path& program_file);

}  // namespace krt::updates
