#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

// ASCII-only case folding, for the names of protocols and formats (header names, schemes, file
// extensions), which the locale must never change: only A to Z change, every other byte stays;
// and the value of a hexadecimal digit, as percent-encoding and quoted-printable write it.
namespace krt::base {

constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](char c) { return ascii_lower(c); });
  return lower;
}

// Compares ASCII letters without regard to case; every other byte must match exactly, so a
// non-ASCII letter never matches an ASCII one.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// The value of the hexadecimal digit `c` (0-9, a-f, A-F); nothing for any other byte.
constexpr std::optional<int> hex_digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return std::nullopt;
}

}  // namespace krt::base
