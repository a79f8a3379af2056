#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "build_config.h"
#include "updates/check_for_update.h"
#include "updates/https_client.h"
#include "updates/minisign.h"
#include "updates/update_failure.h"

// The first half of an installation: the offered file, downloaded into memory and proved to
// be the maker's with the update public key. Nothing touches the disk here.
namespace krt::updates {

// The text after "version:" in the first tab-separated field of `trusted_comment` that begins
// with it; nothing when no field does.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// Whether a signature made for `signed_text` covers the offered `version`. With leading "v"
// characters removed, both are compared as semantic versions (build metadata included); when
// either is not one, the texts must be equal byte for byte.
bool signed_version_matches(std::string_view signed_text, std::string_view version);

// Checks the minisign `signature` (Base64 of the signature file) of `file` with
// `public_key` (Base64 of the public key file), and the version the trusted comment names.
// `digest`, when given, is the BLAKE2b-512 digest of `file` taken while it arrived; a
// prehashed signature is then checked against it instead of hashing the file again.
std::expected<void, UpdateFailure> verify_update_file(
    std::string_view file, std::string_view signature, std::string_view version,
    std::string_view public_key, const std::optional<Blake2bDigest>& digest = std::nullopt);

// The update's file as downloaded, with its digest when the signature covers one (taken while
// the bytes arrived).
struct DownloadedFile {
  std::string bytes;
  std::optional<Blake2bDigest> digest;
};

// The largest installation file taken: several times any real one, and a bound on the memory
// the download holds. A longer file is refused as a failed download, before its first byte
// when its length is announced.
inline constexpr std::uint64_t kInstallationFileLimit = std::uint64_t{1} << 30;

// The time limits of the download: those of every request, so that a download that stalls or
// crawls ends, and six hours for the whole of it, in which even the largest file taken arrives
// at 50 KB a second.
inline constexpr TransferLimits kDownloadLimits{.total = std::chrono::hours(6)};

// The first step of download_and_verify: the download alone, with its failures. `limit` is
// the largest file taken; a download that goes past `limits` has failed.
std::expected<DownloadedFile, UpdateFailure> download_update_file(
    const AvailableUpdate& update, std::uint64_t limit = kInstallationFileLimit,
    const TransferLimits& limits = kDownloadLimits);

// Downloads the update's file whole into memory within `limits` and verifies it. `public_key`
// is the update public key of the build unless a caller (a test) brings its own. The bytes are
// those of the download itself, not a copy.
std::expected<std::string, UpdateFailure> download_and_verify(
    const AvailableUpdate& update, std::string_view public_key = build::kUpdatePubkey,
    const TransferLimits& limits = kDownloadLimits);

}  // namespace krt::updates
