#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Minisign signatures: the file formats (public key and signature), read from strict Base64 of
// the files' text, the BLAKE2b-512 digest of a file that a prehashed signature signs, and the
// verification of a signature with libsodium.
namespace krt::updates {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> ed25519{};
};

enum class SignatureAlgorithm {
  prehashed,  // "ED": Ed25519 over the BLAKE2b-512 digest of the file
  legacy,     // "Ed": Ed25519 over the file's bytes
};

struct MinisignSignature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard Base64 (RFC 4648 alphabet, with padding) and nothing else: no white space, no line
// breaks, no characters after the padding.
std::optional<std::string> decode_base64_strict(std::string_view text);

// `base64` is Base64 of a public key file: an untrusted comment line, then Base64 of the
// algorithm "Ed" (also "ED"), the key identifier and the Ed25519 key. The error says what was
// wrong.
std::expected<MinisignPublicKey, std::string> decode_public_key(std::string_view base64);

// `base64` is Base64 of a signature file of at least four lines (a carriage return before a
// line feed is tolerated): untrusted comment, signature, trusted comment, global signature.
std::expected<MinisignSignature, std::string> decode_signature(std::string_view base64);

// The BLAKE2b-512 digest of a file, which a prehashed minisign signature covers. It can be
// taken piece by piece while the file's bytes arrive, so that the file is not read again.

using Blake2bDigest = std::array<std::uint8_t, 64>;

class FileDigest {
 public:
  FileDigest();

  // Adds the next bytes of the file.
  void update(std::string_view bytes);
  // The digest of all bytes added so far. Ends the digest: call it once.
  Blake2bDigest finish();

 private:
  crypto_generichash_state m_state{};
};

// The digest of a file held whole.
Blake2bDigest blake2b_digest(std::string_view file);

// Verification.

// The key identifiers must match, the signature must hold for `file` and the global signature
// for the signature followed by the trusted comment.
std::expected<void, std::string> verify_signature(std::string_view file,
                                                  const MinisignSignature& signature,
                                                  const MinisignPublicKey& key);

// The same check for a file whose BLAKE2b-512 digest was already taken while its bytes
// arrived: a prehashed signature is checked against `digest` without reading the file again;
// a legacy signature still covers `file` itself. The results are those of the check above.
std::expected<void, std::string> verify_signature(std::string_view file,
                                                  const Blake2bDigest& digest,
                                                  const MinisignSignature& signature,
                                                  const MinisignPublicKey& key);

}  // namespace krt::updates
