#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Small UTF-8 helpers for texts that come from users, files and the environment.
namespace krt::base {

// Decodes the character that begins at `offset` (less than the text's size) and moves `offset`
// past it. For an ill-formed sequence it returns nothing and moves `offset` past the sequence's
// maximal subpart, at least one byte, as the Encoding Standard's UTF-8 decoder does.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& offset);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Decodes `bytes` as UTF-8 and replaces every ill-formed sequence by U+FFFD, the way the
// Encoding Standard's UTF-8 decoder does (maximal subparts).
std::string replace_invalid_utf8(std::string_view bytes);

// Removes every character with the Unicode White_Space property from both ends. Characters
// inside the text are kept. Invalid UTF-8 at an end is not white space and stops the trim.
std::string_view trim_white_space(std::string_view text);

// Whether `c` is a format character (general category Cf) or the line or paragraph separator
// (Zl, Zp) of Unicode 15. They join, separate, reorder or annotate the characters around them
// and show as nothing themselves, or as a mark over the digits that follow them.
bool is_invisible_formatting(char32_t c);

// `text` without the characters of is_invisible_formatting. Ill-formed UTF-8 is kept as it is.
std::string remove_invisible_formatting(std::string_view text);

// The longest beginning of `text` with at most `count` characters (code points); it never ends
// inside the UTF-8 sequence of a character. Each ill-formed subpart counts as one character,
// as its replacement by U+FFFD would.
std::string_view first_characters(std::string_view text, std::size_t count);

// Full Unicode lower-casing (language-neutral), as ICU's root locale does it. Invalid UTF-8 is
// replaced by U+FFFD first; on a system without ICU that is all that changes.
std::string to_lower(std::string_view text);

}  // namespace krt::base
