#pragma once

#include <string>
#include <string_view>

// Text in a character set that MIME names, converted to UTF-8.
namespace krt::text_extraction {

// Appends `bytes`, text in the character set named `charset` ("utf-8", "iso-8859-1",
// "windows-1252", ...; case does not matter), converted to UTF-8 through the C library's
// iconv. Bytes that do not convert become U+FFFD. An empty name, a name iconv does not know and
// one that is no plausible character-set name (longer than 40 bytes, or other than letters,
// digits and "-_.:") are read as UTF-8.
void append_in_charset(std::string& out, std::string_view bytes, std::string_view charset);

}  // namespace krt::text_extraction
