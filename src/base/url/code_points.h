#pragma once

#include <string>
#include <string_view>

// Code-point helpers shared by the URL parser, the host parser and the form codec. The parser
// works on code points because the URL Standard's algorithms move a pointer one code point at a
// time, while the record it produces holds UTF-8 (in practice ASCII) strings.
namespace krt::base::detail {

// A value no code point can take, used as the parser's "EOF code point".
inline constexpr char32_t kEof = 0x110000;
inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes `bytes` as UTF-8 the way the Encoding Standard's decoder does: every ill-formed
// subsequence becomes U+FFFD and a byte order mark is kept as U+FEFF.
std::u32string decode_utf8(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

// Ill-formed UTF-8 replaced by U+FFFD, so that the result is a well-formed UTF-8 string.
std::string sanitize_utf8(std::string_view bytes);

constexpr bool is_ascii_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}
constexpr bool is_ascii_upper_alpha(char32_t c) {
  return c >= U'A' && c <= U'Z';
}
constexpr bool is_ascii_lower_alpha(char32_t c) {
  return c >= U'a' && c <= U'z';
}
constexpr bool is_ascii_alpha(char32_t c) {
  return is_ascii_upper_alpha(c) || is_ascii_lower_alpha(c);
}
constexpr bool is_ascii_alphanumeric(char32_t c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
constexpr bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
constexpr char32_t to_ascii_lower(char32_t c) {
  return is_ascii_upper_alpha(c) ? c + (U'a' - U'A') : c;
}
// The value of an ASCII hex digit; the caller has checked that `c` is one.
constexpr unsigned hex_digit_value(char32_t c) {
  if (is_ascii_digit(c))
    return static_cast<unsigned>(c - U'0');
  return static_cast<unsigned>(to_ascii_lower(c) - U'a') + 10U;
}

bool is_ascii(std::u32string_view text);

}  // namespace krt::base::detail
