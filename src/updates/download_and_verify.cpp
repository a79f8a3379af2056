/*
 * Downloads an offered update into memory and accepts it only if its signature and signed version
 * hold. The signature text is decoded before the transfer to learn whether a digest should be
 * taken as the bytes arrive, and decoded again afterwards for the actual check. The digest travels
 * with the bytes from the download to the verification, which spares a second pass over a large
 * file. The bytes reach the caller only after the last check has passed.
 */
#include "updates/download_and_verify.h"

#include <utility>

#include "server/trusted_certificate.h"
#include "updates/https_client.h"
#include "updates/minisign.h"
#include "updates/semantic_version.h"

namespace krt::updates {
namespace {

constexpr std::string_view kFileType = "application/octet-stream";
constexpr std::string_view kVersionField = "version:";

}  // namespace

// The result is a view into `trusted_comment` and lives no longer than that text. For "file:app",
// a tab and "version:1.2.0", the first round drops 9 characters and the second returns "1.2.0".
std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
  while (true) {
    const std::size_t end = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, end);
    if (field.starts_with(kVersionField)) {
      return field.substr(kVersionField.size());
    }
    // Tested after the field itself, so the last field, which no tab follows, is still examined.
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    trusted_comment.remove_prefix(end + 1);
  }
}

bool signed_version_matches(std::string_view signed_text, std::string_view version) {
  const auto signed_parsed = parse_version_after_v(signed_text);
  const auto offered_parsed = parse_version_after_v(version);
  // "v1.2.0" and "1.2.0" match here, as both parse to the same version. "v1" and "1" are not full
  // semantic versions, so they fall through to the comparison of texts and differ.
  if (signed_parsed && offered_parsed) {
    return *signed_parsed == *offered_parsed;
  }
  return signed_text == version;
}

std::expected<void, UpdateFailure> verify_update_file(std::string_view file,
                                                      std::string_view signature,
                                                      std::string_view version,
                                                      std::string_view public_key,
                                                      const std::optional<Blake2bDigest>& digest) {
  // An undecodable key is reported just like a bad signature; the caller cannot tell the two
  // apart.
  const auto key = decode_public_key(public_key);
  if (!key) {
    return std::unexpected(UpdateFailure::bad_signature);
  }
  const auto decoded = decode_signature(signature);
  if (!decoded) {
    return std::unexpected(UpdateFailure::bad_signature);
  }
  // With a digest the file's bytes are not hashed again, so the digest must have been taken from
  // exactly these bytes.
  if (!(digest ? verify_signature(file, *digest, *decoded, *key)
               : verify_signature(file, *decoded, *key))) {
    return std::unexpected(UpdateFailure::bad_signature);
  }
  // Without a version field the signature is accepted for any offer.
  if (const auto signed_text = signed_version(decoded->trusted_comment);
      signed_text && !signed_version_matches(*signed_text, version)) {
    return std::unexpected(UpdateFailure::signed_version_mismatch);
  }
  return {};
}

std::expected<DownloadedFile, UpdateFailure> download_update_file(const AvailableUpdate& update,
                                                                  std::uint64_t limit,
                                                                  const TransferLimits& limits) {
  // The signature's algorithm is known before the first byte arrives. A prehashed signature
  // covers the file's digest, which is then taken while the bytes arrive (FileReceiver in
  // https_client.h), so that afterwards only the signature itself is left to check. Whether the
  // signature text is valid at all is still decided after the download, in the order of the
  // checks.
  const auto planned = decode_signature(update.signature);
  // If the signature does not decode, no digest is asked for and the download still runs;
  // verify_update_file then reports the bad signature.
  FileReceiver receiver(planned && planned->algorithm == SignatureAlgorithm::prehashed);
  // Both callbacks hold `receiver` by reference, so it has to outlive the request.
  const BodyTarget target{
      .announced_length = [&receiver](std::uint64_t length) { receiver.announced_length(length); },
      .take = [&receiver](std::string_view piece) { return receiver.take(piece); },
  };
  // The download URL comes from the manifest and may name another host than the feed's, which is
  // why the certificate is chosen from both addresses.
  const auto response = https_get({.url = update.download_url,
                                   .accept = std::string(kFileType),
                                   .user_agent = updater_token(),
                                   .body_limit = limit,
                                   .limits = limits,
                                   .trusted_certificate = server::trusted_certificate_for(
                                       update.download_url, update.server_origin)},
                                  target);
  if (!response) {
    return std::unexpected(UpdateFailure::download_failed);
  }
  // The status is judged before the size, so an oversized error answer counts as refused rather
  // than as failed.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(UpdateFailure::download_refused);
  }
  if (response->body_over_limit) {
    return std::unexpected(UpdateFailure::download_failed);
  }
  auto digest = receiver.finish_digest();
  // Moving the buffer out avoids holding a large file twice; `receiver` is not used after this.
  return DownloadedFile{.bytes = std::move(receiver.bytes()), .digest = digest};
}

std::expected<std::string, UpdateFailure> download_and_verify(const AvailableUpdate& update,
                                                              std::string_view public_key,
                                                              const TransferLimits& limits) {
  auto file = download_update_file(update, kInstallationFileLimit, limits);
  if (!file) {
    return std::unexpected(file.error());
  }
  // Verification only views the bytes. On failure they are freed with `file` and the caller gets
  // just the reason.
  if (auto verified = verify_update_file(file->bytes, update.signature, update.version, public_key,
                                         file->digest);
      !verified) {
    return std::unexpected(verified.error());
  }
  return std::move(file->bytes);
}

}  // namespace krt::updates
