/*
 * Turns UTF-8 into code points and back; decoding replaces ill-formed sequences, so encoding its
 * result gives well-formed UTF-8.
 */
#include "base/url/code_points.h"

#include <cstdint>

#include "base/unicode.h"

namespace krt::base::detail {

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  // Each decoding step consumes at least one byte, so the byte count bounds the number of code
  // points.
  out.reserve(bytes.size());
  std::size_t offset = 0;
  while (offset < bytes.size())
    out.push_back(next_code_point(bytes, offset).value_or(kReplacement));
  return out;
}

// Nothing checks the range: kEof would come out as F4 90 80 80, which is not UTF-8.
void append_utf8(std::string& out, char32_t code_point) {
  const auto c = static_cast<std::uint32_t>(code_point);
  auto put = [&out](std::uint32_t value) { out.push_back(static_cast<char>(value)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    // U+00E9 gives C3 (0xC0 | 3), then A9 (0x80 | 0x29).
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  // Only a lower bound, since non-ASCII code points take two to four bytes.
  out.reserve(code_points.size());
  for (const char32_t c : code_points)
    append_utf8(out, c);
  return out;
}

std::string sanitize_utf8(std::string_view bytes) {
  return encode_utf8(decode_utf8(bytes));
}

// Empty text counts as ASCII.
bool is_ascii(std::u32string_view text) {
  for (const char32_t c : text) {
    if (c > 0x7F)
      return false;
  }
  return true;
}

}  // namespace krt::base::detail
