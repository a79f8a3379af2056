/*
 * Decodes minisign public keys and signatures from Base64 that itself wraps lines of Base64, and
 * checks signatures with libsodium. Both decoders unwrap the outer text, cut it into lines and
 * decode the inner lines, whose exact sizes are checked before bytes are copied into fixed arrays.
 * Both verification overloads end in one routine that compares key identifiers, then checks the
 * file's signature, then the global signature over the trusted comment. Hashing runs through an
 * incremental state, so a digest can be taken before the signature is looked at. Failures travel
 * back as short texts in the result.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "base/unicode.h"

namespace krt::updates {
namespace {

using Failure = std::unexpected<std::string>;

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
// Both line layouts are two algorithm letters, eight bytes of key identifier, then the payload: 32
// bytes of key (42 in all) or 64 of signature (74). The decoders cut at offsets 2 and 10 on the
// strength of these sums.
constexpr std::size_t kKeyLineSize = 2 + 8 + 32;
constexpr std::size_t kSignatureLineSize = 2 + 8 + 64;
constexpr std::size_t kGlobalSignatureSize = 64;

bool initialise_sodium() {
  // sodium_init returns 0 on first success and 1 when the library is already set up, so both count
  // as success. The static runs it once, even with several threads, and a failure is remembered
  // for the life of the process.
  static const bool initialised = sodium_init() >= 0;
  return initialised;
}

// Lines end in a line feed, optionally preceded by a carriage return; a final line feed does
// not start another line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b", "\n\n"
  // gives two empty lines, and empty text gives none.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

// Takes the first N bytes, N coming from the destination, and ignores the rest. `from` must hold
// at least N bytes, because nothing is checked here; callers compare the line's size first.
template <std::size_t N>
void copy_bytes(std::string_view from, std::array<std::uint8_t, N>& to) {
  std::transform(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(N), to.begin(),
                 [](char c) { return static_cast<std::uint8_t>(c); });
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::expected<SignatureAlgorithm, std::string> signature_algorithm(std::string_view name) {
  if (name == "ED") {
    return SignatureAlgorithm::prehashed;
  }
  if (name == "Ed") {
    return SignatureAlgorithm::legacy;
  }
  return Failure("unsupported signature algorithm");
}

}  // namespace

std::optional<std::string> decode_base64_strict(std::string_view text) {
  if (!initialise_sodium()) {
    return std::nullopt;
  }
  // libsodium's decoder takes some bytes outside the alphabet for letters (0xD2 among them)
  // instead of refusing them, so the alphabet is checked here first.
  const auto in_alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  };
  if (!std::all_of(text.begin(), text.end(), in_alphabet)) {
    return std::nullopt;
  }
  // Four characters carry at most three bytes, and the extra three cover the division's rounding:
  // 8 characters get room for 9 bytes and need at most 6. The buffer is therefore never empty,
  // even for empty text.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // No characters to ignore and no end pointer: anything but Base64 fails the whole text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // Cuts off the unused tail. Callers compare the size with exact line lengths, so padding zeros
  // left here would make good lines fail.
  bytes.resize(length);
  return bytes;
}

std::expected<MinisignPublicKey, std::string> decode_public_key(std::string_view base64) {
  const auto text = decode_base64_strict(base64);
  if (!text) {
    return Failure("the public key is not Base64");
  }
  // `lines` holds views into `text`, so `text` has to stay in scope until the key has been copied
  // out. The first line is not examined.
  const auto lines = split_lines(*text);
  if (lines.size() != 2) {
    return Failure("the public key is not two lines");
  }
  const auto key_line = decode_base64_strict(lines[1]);
  if (!key_line || key_line->size() != kKeyLineSize) {
    return Failure("the public key line is not Base64 of 42 bytes");
  }
  if ((*key_line)[0] != 'E' || ((*key_line)[1] != 'd' && (*key_line)[1] != 'D')) {
    return Failure("the public key is not an Ed25519 key");
  }
  MinisignPublicKey key;
  copy_bytes(std::string_view(*key_line).substr(2), key.key_id);
  copy_bytes(std::string_view(*key_line).substr(10), key.ed25519);
  return key;
}

std::expected<MinisignSignature, std::string> decode_signature(std::string_view base64) {
  const auto text = decode_base64_strict(base64);
  if (!text) {
    return Failure("the signature is not Base64");
  }
  // Checking the whole text here also covers the trusted comment: it is cut out at ASCII
  // characters only, so no multi-byte sequence can be split.
  if (!base::is_valid_utf8(*text)) {
    return Failure("the signature is not UTF-8 text");
  }
  const auto lines = split_lines(*text);
  // Lines after the fourth are ignored, unlike in a public key, where the count must be exact.
  if (lines.size() < 4) {
    return Failure("the signature has fewer than four lines");
  }
  const auto signature_line = decode_base64_strict(lines[1]);
  if (!signature_line || signature_line->size() != kSignatureLineSize) {
    return Failure("the signature line is not Base64 of 74 bytes");
  }
  const auto global_line = decode_base64_strict(lines[3]);
  if (!global_line || global_line->size() != kGlobalSignatureSize) {
    return Failure("the global signature line is not Base64 of 64 bytes");
  }
  // The prefix includes its closing space, so "trusted comment: v1" yields "v1". Those remaining
  // bytes, without any stripped carriage return, are what the global signature is checked over.
  if (!lines[2].starts_with(kTrustedCommentPrefix)) {
    return Failure("the third line is not a trusted comment");
  }
  const auto algorithm = signature_algorithm(std::string_view(*signature_line).substr(0, 2));
  if (!algorithm) {
    return Failure(algorithm.error());
  }
  MinisignSignature signature;
  signature.algorithm = *algorithm;
  copy_bytes(std::string_view(*signature_line).substr(2), signature.key_id);
  copy_bytes(std::string_view(*signature_line).substr(10), signature.signature);
  signature.trusted_comment = lines[2].substr(kTrustedCommentPrefix.size());
  copy_bytes(*global_line, signature.global_signature);
  return signature;
}

// The BLAKE2b-512 digest.

static_assert(std::tuple_size_v<Blake2bDigest> == crypto_generichash_BYTES_MAX);

FileDigest::FileDigest() {
  // The library's set-up picks the fastest implementation for this processor. Without it the
  // digest is the same, only slower, so its outcome does not matter here.
  [[maybe_unused]] static const int initialised = sodium_init();
  // A null key of length 0 selects plain, unkeyed hashing. The output length given here is part of
  // the hash and must equal the one given to crypto_generichash_final, which the assertion above
  // ties to the size of Blake2bDigest.
  crypto_generichash_init(&m_state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void FileDigest::update(std::string_view bytes) {
  crypto_generichash_update(&m_state, bytes_of(bytes), bytes.size());
}

Blake2bDigest FileDigest::finish() {
  Blake2bDigest digest{};
  crypto_generichash_final(&m_state, digest.data(), digest.size());
  return digest;
}

Blake2bDigest blake2b_digest(std::string_view file) {
  FileDigest digest;
  digest.update(file);
  return digest.finish();
}

// Verification.

namespace {

// The check itself: `digest` is the file's digest when it was already taken, else null.
std::expected<void, std::string> verify_with_digest(std::string_view file,
                                                    const Blake2bDigest* digest,
                                                    const MinisignSignature& signature,
                                                    const MinisignPublicKey& key) {
  if (!initialise_sodium()) {
    return Failure("the cryptography library could not be initialised");
  }
  // Comparing identifiers first lets a signature by a different key be reported as such, instead
  // of as a file that does not match.
  if (signature.key_id != key.key_id) {
    return Failure("the signature was made with another key");
  }
  int verified = -1;
  if (signature.algorithm == SignatureAlgorithm::prehashed) {
    // A digest taken earlier is used as it is, and `file` is then not read at all. The signed
    // message is the 64 raw digest bytes, not their hexadecimal text.
    const Blake2bDigest taken = digest != nullptr ? *digest : blake2b_digest(file);
    verified = crypto_sign_verify_detached(signature.signature.data(), taken.data(), taken.size(),
                                           key.ed25519.data());
  } else {
    verified = crypto_sign_verify_detached(signature.signature.data(), bytes_of(file), file.size(),
                                           key.ed25519.data());
  }
  if (verified != 0) {
    return Failure("the signature does not match the file");
  }
  // The global signature covers the 64 signature bytes directly followed by the comment, without
  // the algorithm letters, the key identifier or the comment's prefix. For the comment "v1" the
  // message is 66 bytes long. Changing the order or adding a separator would make valid signatures
  // fail.
  std::string signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(), bytes_of(signed_comment),
                                  signed_comment.size(), key.ed25519.data()) != 0) {
    return Failure("the global signature does not match the trusted comment");
  }
  return {};
}

}  // namespace

std::expected<void, std::string> verify_signature(std::string_view file,
                                                  const MinisignSignature& signature,
                                                  const MinisignPublicKey& key) {
  return verify_with_digest(file, nullptr, signature, key);
}

// The caller must pass the digest of these very bytes: with a prehashed signature only `digest`
// decides, with a legacy one only `file` does.
std::expected<void, std::string> verify_signature(std::string_view file,
                                                  const Blake2bDigest& digest,
                                                  const MinisignSignature& signature,
                                                  const MinisignPublicKey& key) {
  return verify_with_digest(file, &digest, signature, key);
}

}  // namespace krt::updates
