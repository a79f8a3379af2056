/*
 * Percent-encodes code points that belong to a chosen set, and decodes escapes back to bytes. The
 * sets for query, path, userinfo, component and form data build on one another in that order, so a
 * character added to one is encoded by all the later ones too. Decoding returns raw bytes that
 * need not be UTF-8, so callers that need text must decode or sanitise the result.
 */
#include "base/url/percent_encoding.h"

#include "base/url/code_points.h"

namespace krt::base::detail {

namespace {

bool in_c0_control_set(char32_t c) {
  return c < 0x20 || c > 0x7E;
}

bool in_query_set(char32_t c) {
  return in_c0_control_set(c) || c == U' ' || c == U'"' || c == U'#' || c == U'<' || c == U'>';
}

bool in_path_set(char32_t c) {
  return in_query_set(c) || c == U'?' || c == U'^' || c == U'`' || c == U'{' || c == U'}';
}

bool in_userinfo_set(char32_t c) {
  return in_path_set(c) || c == U'/' || c == U':' || c == U';' || c == U'=' || c == U'@' ||
         (c >= U'[' && c <= U']') || c == U'|';
}

bool in_component_set(char32_t c) {
  // The range from "$" to "&" includes "%", so this set and the form set turn "%" into "%25". The
  // smaller sets leave it alone, which keeps escapes already in the text.
  return in_userinfo_set(c) || (c >= U'$' && c <= U'&') || c == U'+' || c == U',';
}

bool in_form_urlencoded_set(char32_t c) {
  // What stays unencoded is ASCII letters, digits and "*", "-", "." and "_".
  return in_component_set(c) || c == U'!' || (c >= U'\'' && c <= U')') || c == U'~';
}

constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

}  // namespace

bool in_encode_set(char32_t c, EncodeSet set) {
  switch (set) {
    case EncodeSet::kC0Control:
      return in_c0_control_set(c);
    case EncodeSet::kFragment:
      return in_c0_control_set(c) || c == U' ' || c == U'"' || c == U'<' || c == U'>' || c == U'`';
    case EncodeSet::kQuery:
      return in_query_set(c);
    case EncodeSet::kSpecialQuery:
      return in_query_set(c) || c == U'\'';
    case EncodeSet::kPath:
      return in_path_set(c);
    case EncodeSet::kUserinfo:
      return in_userinfo_set(c);
    case EncodeSet::kComponent:
      return in_component_set(c);
    case EncodeSet::kFormUrlencoded:
      return in_form_urlencoded_set(c);
  }
  return true;
}

void append_percent_encoded_byte(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(kUpperHexDigits[byte >> 4]);
  out.push_back(kUpperHexDigits[byte & 0xF]);
}

void append_utf8_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  // The form set contains the space, so without this early case it would come out as "%20".
  if (set == EncodeSet::kFormUrlencoded && c == U' ') {
    out.push_back('+');
    return;
  }
  if (c < 0x80) {
    if (in_encode_set(c, set)) {
      append_percent_encoded_byte(out, static_cast<unsigned char>(c));
    } else {
      out.push_back(static_cast<char>(c));
    }
    return;
  }
  // Every set holds all code points above U+007E, so each byte of a multi-byte form is encoded.
  std::string bytes;
  // U+00E9, for example, has the bytes C3 A9 and becomes "%C3%A9".
  append_utf8(bytes, c);
  for (const char byte : bytes)
    append_percent_encoded_byte(out, static_cast<unsigned char>(byte));
}

std::string utf8_percent_encode(std::u32string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  for (const char32_t c : input)
    append_utf8_percent_encoded(out, c, set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char byte = input[i];
    // Reading past the end gives kEof, which is no hex digit, so a cut-off "%4" at the end is
    // copied as it stands, as is "%zz".
    const auto next = [&input, i](std::size_t offset) -> char32_t {
      return i + offset < input.size() ? static_cast<unsigned char>(input[i + offset]) : kEof;
    };
    if (byte == '%' && is_ascii_hex_digit(next(1)) && is_ascii_hex_digit(next(2))) {
      const auto high = hex_digit_value(next(1));
      const auto low = hex_digit_value(next(2));
      out.push_back(static_cast<char>((high << 4) | low));
      // Skips the two digits just used. Decoded output is not scanned again, so "%2541" becomes
      // "%41" and not "A".
      i += 2;
    } else {
      out.push_back(byte);
    }
  }
  return out;
}

}  // namespace krt::base::detail
