// Strict Base64, the minisign public key and signature formats, and signature verification.
//
// Input: a public key file's text, a NUL byte, a signature file's text, a NUL byte, then the
// signed file's bytes. The two texts are Base64-encoded here, as the program receives them, so
// the fuzzer works on the file formats themselves. The whole input also goes through the
// decoders as it stands, which exercises the Base64 gate.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "updates/minisign.h"

namespace {

using krt::fuzz::fail;

std::string encode_base64(std::string_view bytes) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = bytes.size() - i < 3 ? bytes.size() - i : 3;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      const std::uint32_t byte = j < count ? static_cast<unsigned char>(bytes[i + j]) : 0U;
      group = (group << 8U) | byte;
    }
    for (std::size_t j = 0; j < 4; ++j) {
      const std::uint32_t index = (group >> (18U - 6U * j)) & 0x3FU;
      text += j <= count ? kAlphabet[index] : '=';
    }
  }
  return text;
}

// Strict Base64 has exactly one spelling for every byte string.
void check_base64(std::string_view text) {
  const auto decoded = krt::updates::decode_base64_strict(text);
  if (decoded && encode_base64(*decoded) != text) {
    fail("strict Base64 accepted a text that is not the standard spelling of its bytes");
  }
  const std::string encoded = encode_base64(text);
  const auto round_trip = krt::updates::decode_base64_strict(encoded);
  if (!round_trip || *round_trip != text) {
    fail("the standard Base64 spelling of bytes does not decode to them");
  }
}

// Splits at the first NUL byte; the rest is empty when there is none.
std::string_view take_part(std::string_view& text) {
  const auto [part, rest] = krt::fuzz::split_at_nul(text);
  text = rest.value_or(std::string_view{});
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view whole = krt::fuzz::as_text(data, size);
  check_base64(whole);
  (void)krt::updates::decode_public_key(whole);
  (void)krt::updates::decode_signature(whole);

  std::string_view rest = whole;
  const std::string_view key_text = take_part(rest);
  const std::string_view signature_text = take_part(rest);
  const std::string_view file = rest;
  const auto key = krt::updates::decode_public_key(encode_base64(key_text));
  const auto signature = krt::updates::decode_signature(encode_base64(signature_text));
  if (signature && !signature_text.contains(signature->trusted_comment)) {
    fail("the trusted comment is not text of the signature file");
  }
  if (key && signature) {
    (void)krt::updates::verify_signature(file, *signature, *key);
  }
  return 0;
}
