#pragma once

#include <algorithm>
#include <string_view>

// ASCII-only text comparisons. Internal to the documents library.
namespace krt::documents::detail {

constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares ASCII letters without regard to case; every other byte must match exactly, so a
// non-ASCII letter never matches an ASCII one.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace krt::documents::detail
