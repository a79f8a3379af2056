/*
 * Encodes local paths as file URIs byte by byte, and decodes percent-encoded text in a single
 * pass.
 */
#include "documents/file_uri.h"

#include <optional>

#include "base/ascii.h"

namespace krt::documents {
namespace {

bool is_kept_in_uri(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
  constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  std::error_code error;
  std::filesystem::path absolute =
      path.is_absolute() ? path : std::filesystem::absolute(path, error);
  // If the working directory cannot be found, the relative path is encoded as it stands.
  if (error) {
    absolute = path;
  }
  std::string uri = "file://";
  for (const char byte : absolute.native()) {
    // Unsigned keeps both digit indexes within 0 to 15: byte 0xC3 gives 12 and 3, so "%C3".
    const auto c = static_cast<unsigned char>(byte);
    if (is_kept_in_uri(c)) {
      uri += byte;
    } else {
      uri += '%';
      uri += kHexDigits[c >> 4];
      uri += kHexDigits[c & 0x0F];
    }
  }
  return uri;
}

std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist, so a trailing "%4" is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const auto high = base::hex_digit_value(text[i + 1]);
      const auto low = base::hex_digit_value(text[i + 2]);
      if (high && low) {
        decoded += static_cast<char>(*high * 16 + *low);
        // The loop's own step skips the third character; decoded bytes are not scanned again, so
        // "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    decoded += text[i];
  }
  return decoded;
}

}  // namespace krt::documents
