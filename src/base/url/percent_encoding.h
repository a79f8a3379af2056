#pragma once

#include <string>
#include <string_view>

// Percent-encoding and -decoding with the URL Standard's percent-encode sets.
namespace krt::base::detail {

// Each set includes the one before it in this list, except that the query set is not built on
// the fragment set (it leaves "`" alone) and the special-query set only adds "'" to the query set.
enum class EncodeSet {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
  kFormUrlencoded,
};

bool in_encode_set(char32_t c, EncodeSet set);

// Appends "%" and two upper-case hex digits.
void append_percent_encoded_byte(std::string& out, unsigned char byte);

// UTF-8 percent-encodes one code point: each byte of its UTF-8 form that is in `set` becomes
// "%XX". With the application/x-www-form-urlencoded set a space becomes "+".
void append_utf8_percent_encoded(std::string& out, char32_t c, EncodeSet set);
std::string utf8_percent_encode(std::u32string_view input, EncodeSet set);

// Replaces every "%" followed by two hex digits with the byte they spell; anything else,
// including a "%" without two hex digits, is kept as it is.
std::string percent_decode(std::string_view input);

}  // namespace krt::base::detail
