#include "base/unicode.h"

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

namespace krt::base {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes one code point at `offset`; returns it, or a negative value for an ill-formed
// sequence. `offset` moves past the code point or past the maximal ill-formed subpart.
UChar32 next_code_point(std::string_view text, std::size_t& offset) {
  auto index = static_cast<int32_t>(offset);
  UChar32 code_point = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()),
          code_point);
  offset = static_cast<std::size_t>(index);
  return code_point;
}

// Decodes the code point that ends just before `end`, or a negative value.
UChar32 previous_code_point(std::string_view text, std::size_t& end) {
  auto index = static_cast<int32_t>(end);
  UChar32 code_point = 0;
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, index, code_point);
  end = static_cast<std::size_t>(index);
  return code_point;
}

// The White_Space property of Unicode 15, listed in full so the set never drifts with ICU.
bool is_white_space(UChar32 c) {
  constexpr std::array<UChar32, 9> kSingles = {0x20,   0x85,   0xA0,   0x1680, 0x2028,
                                               0x2029, 0x202F, 0x205F, 0x3000};
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A)) {
    return true;
  }
  for (UChar32 single : kSingles) {
    if (single == c) {
      return true;
    }
  }
  return false;
}

// The format characters (general category Cf) of Unicode 15 and its line and paragraph
// separators (Zl, Zp, U+2028 and U+2029, which adjoin U+202A to U+202E here), listed in full so
// the set never drifts with ICU. First and last of each range.
constexpr std::array<std::pair<char32_t, char32_t>, 21> kInvisibleFormatting = {{
    {0x00AD, 0x00AD},    // soft hyphen
    {0x0600, 0x0605},    // Arabic number signs
    {0x061C, 0x061C},    // Arabic letter mark
    {0x06DD, 0x06DD},    // Arabic end of ayah
    {0x070F, 0x070F},    // Syriac abbreviation mark
    {0x0890, 0x0891},    // Arabic pound and piastre marks above
    {0x08E2, 0x08E2},    // Arabic disputed end of ayah
    {0x180E, 0x180E},    // Mongolian vowel separator
    {0x200B, 0x200F},    // zero width space, joiners, left-to-right and right-to-left marks
    {0x2028, 0x202E},    // line and paragraph separators, embeddings and overrides
    {0x2060, 0x2064},    // word joiner, invisible operators
    {0x2066, 0x206F},    // isolates, deprecated format characters
    {0xFEFF, 0xFEFF},    // zero width no-break space (byte order mark)
    {0xFFF9, 0xFFFB},    // interlinear annotation
    {0x110BD, 0x110BD},  // Kaithi number sign
    {0x110CD, 0x110CD},  // Kaithi number sign above
    {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical symbol beam, tie, slur and phrase controls
    {0xE0001, 0xE0001},  // language tag
    {0xE0020, 0xE007F},  // tag characters
}};

}  // namespace

bool is_invisible_formatting(char32_t c) {
  return std::any_of(kInvisibleFormatting.begin(), kInvisibleFormatting.end(),
                     [c](const auto& range) { return c >= range.first && c <= range.second; });
}

std::string remove_invisible_formatting(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t start = offset;
    const UChar32 c = next_code_point(text, offset);
    if (c < 0 || !is_invisible_formatting(static_cast<char32_t>(c))) {
      result.append(text.substr(start, offset - start));
    }
  }
  return result;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    if (next_code_point(text, offset) < 0) {
      return false;
    }
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string result;
  result.reserve(bytes.size());
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t start = offset;
    if (next_code_point(bytes, offset) < 0) {
      result += kReplacement;
    } else {
      result.append(bytes.substr(start, offset - start));
    }
  }
  return result;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    const UChar32 c = next_code_point(text, next);
    if (c < 0 || !is_white_space(c)) {
      break;
    }
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t previous = end;
    const UChar32 c = previous_code_point(text, previous);
    if (c < 0 || !is_white_space(c) || previous < begin) {
      break;
    }
    end = previous;
  }
  return text.substr(begin, end - begin);
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) {
    next_code_point(text, end);
  }
  return text.substr(0, end);
}

std::string to_lower(std::string_view text) {
  const std::string valid = replace_invalid_utf8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) {
    return valid;
  }
  // Full lower-casing can grow a text (U+0130 becomes two code points), so ask for the size.
  std::string result(valid.size() * 3 + 4, '\0');
  status = U_ZERO_ERROR;
  const int32_t length =
      ucasemap_utf8ToLower(map.get(), result.data(), static_cast<int32_t>(result.size()),
                           valid.data(), static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) {
    return valid;
  }
  result.resize(static_cast<std::size_t>(length));
  return result;
}

}  // namespace krt::base
