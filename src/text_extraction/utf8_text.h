#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 as the extractor writes it: every byte that does not belong to a well-formed character
// (overlong forms, surrogates and code points past U+10FFFF are not well-formed) is replaced
// by U+FFFD.
namespace krt::text_extraction {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Whether `bytes` is well-formed UTF-8 throughout.
bool is_utf8(std::string_view bytes);

// Appends `bytes` to `out` with each ill-formed byte replaced by U+FFFD.
void append_utf8(std::string& out, std::string_view bytes);

// The length of the longest start of `utf8` that is no longer than `max_bytes` and ends with
// a whole character; `utf8` is expected to be well-formed.
std::size_t whole_characters_within(std::string_view utf8, std::size_t max_bytes);

// Appends the code point `code_point` in UTF-8, U+FFFD for a surrogate or a value past
// U+10FFFF.
void append_code_point(std::string& out, char32_t code_point);

}  // namespace krt::text_extraction
