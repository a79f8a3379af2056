/*
 * Checks, repairs, cuts and builds UTF-8 text. One helper measures the character at the front of a
 * view, and both the check and the repairing append walk their input by dropping that length from
 * the front. At a length of 0 the check gives up, while the append writes U+FFFD and goes on.
 * Cutting looks at continuation bytes alone, which is why it relies on text that is already
 * well-formed.
 */
#include "text_extraction/utf8_text.h"

namespace krt::text_extraction {
namespace {

// The length of the well-formed character at the start of `bytes`, 0 when it is ill-formed
// (the ranges of the Unicode standard's table 3-7).
std::size_t character_length(std::string_view bytes) {
  // `bytes` must not be empty, as its first byte is read before any size check; both callers test
  // for that. The cast keeps bytes from 0x80 up from comparing as negative where char is signed.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) {
      low = 0xA0;  // no overlong forms
    } else if (lead == 0xED) {
      high = 0x9F;  // no surrogates
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;  // nothing past U+10FFFF
    }
  } else {
    return 0;
  }
  // A character cut off by the end of the input counts as ill-formed; this also keeps the reads
  // below in bounds.
  if (bytes.size() < length) {
    return 0;
  }
  // The narrowed range applies to the second byte alone. E0 9F 80 would spell U+07C0, which fits
  // in two bytes, and fails here because 9F is below A0.
  if (byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t length = character_length(bytes);
    if (length == 0) {
      return false;
    }
    bytes.remove_prefix(length);
  }
  return true;
}

void append_utf8(std::string& out, std::string_view bytes) {
  while (!bytes.empty()) {
    // Runs of ASCII go over in one piece.
    std::size_t ascii = 0;
    while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) {
      ++ascii;
    }
    out.append(bytes.substr(0, ascii));
    bytes.remove_prefix(ascii);
    if (bytes.empty()) {
      break;
    }
    const std::size_t length = character_length(bytes);
    if (length == 0) {
      // One byte is dropped per replacement, so a valid character right after a broken one
      // survives: E2 82 41 becomes U+FFFD, U+FFFD, "A".
      out.append(kReplacementCharacter);
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
}

std::size_t whole_characters_within(std::string_view utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) {
    return utf8.size();
  }
  // `end` indexes the first byte left out, which exists because the text is longer than the limit.
  // For 61 E2 82 AC and a limit of 3 it steps from AC over 82 to E2 and returns 1.
  std::size_t end = max_bytes;
  // Back over continuation bytes to the start of the character that crosses the limit.
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) {
    --end;
  }
  return end;
}

void append_code_point(std::string& out, char32_t code_point) {
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
    out.append(kReplacementCharacter);
    return;
  }
  const auto put = [&](char32_t value) { out.push_back(static_cast<char>(value)); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0 | (code_point >> 6));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    // U+20AC gives E2 82 AC: the top 4 bits, then two groups of 6.
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

}  // namespace krt::text_extraction
