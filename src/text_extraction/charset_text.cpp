#include "text_extraction/charset_text.h"

#include <iconv.h>

#include <array>
#include <cerrno>

#include "base/ascii.h"
#include "text_extraction/utf8_text.h"

namespace krt::text_extraction {
namespace {

bool is_plausible_charset_name(std::string_view name) {
  if (name.empty() || name.size() > 40) {
    return false;
  }
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
    if (!allowed) {
      return false;
    }
  }
  return true;
}

bool names_utf8(std::string_view name) {
  return krt::base::equals_ignoring_ascii_case(name, "utf-8") ||
         krt::base::equals_ignoring_ascii_case(name, "utf8") ||
         krt::base::equals_ignoring_ascii_case(name, "us-ascii") ||
         krt::base::equals_ignoring_ascii_case(name, "ascii");
}

}  // namespace

void append_in_charset(std::string& out, std::string_view bytes, std::string_view charset) {
  if (names_utf8(charset) || !is_plausible_charset_name(charset)) {
    append_utf8(out, bytes);
    return;
  }
  const std::string name(charset);
  iconv_t converter = iconv_open("UTF-8", name.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    append_utf8(out, bytes);
    return;
  }
  std::array<char, 4096> buffer{};
  // iconv takes the input as char* although it does not change it.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::string converted;
  while (in_left > 0) {
    char* next = buffer.data();
    std::size_t out_left = buffer.size();
    const std::size_t result = iconv(converter, &in, &in_left, &next, &out_left);
    converted.append(buffer.data(), buffer.size() - out_left);
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // EILSEQ or EINVAL: a byte that starts no character, or a character cut off at the end.
      converted.append(kReplacementCharacter);
      ++in;
      --in_left;
      iconv(converter, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    }
  }
  iconv_close(converter);
  // What iconv gives is UTF-8 already; the check costs little against a converter that does
  // not keep its word.
  append_utf8(out, converted);
}

}  // namespace krt::text_extraction
