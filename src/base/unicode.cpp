#include "base/unicode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/system_icu.h"

namespace krt::base {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes the character that ends just before `end` and moves `end` to its start; nothing,
// and `end` one byte back, when the bytes before `end` do not end with a whole character.
std::optional<char32_t> previous_code_point(std::string_view text, std::size_t& end) {
  // A character's lead byte is at most three continuation bytes (10xxxxxx) before its end.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  std::size_t after = start;
  const auto c = next_code_point(text, after);
  if (!c || after != end) {
    --end;
    return std::nullopt;
  }
  end = start;
  return c;
}

// The White_Space property of Unicode 15, listed in full so the set never drifts with ICU.
bool is_white_space(char32_t c) {
  constexpr std::array<char32_t, 9> kSingles = {0x20,   0x85,   0xA0,   0x1680, 0x2028,
                                                0x2029, 0x202F, 0x205F, 0x3000};
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A)) {
    return true;
  }
  for (char32_t single : kSingles) {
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

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& offset) {
  const auto lead = static_cast<std::uint8_t>(text[offset++]);
  if (lead < 0x80) {
    return lead;
  }
  // The bounds of the next byte keep out overlong forms (after E0 and F0), surrogates (after
  // ED) and values above U+10FFFF (after F4); the bytes after it are 80 to BF.
  int needed = 0;
  char32_t code_point = 0;
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    code_point = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    code_point = lead & 0x0FU;
    lower = lead == 0xE0 ? 0xA0 : 0x80;
    upper = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    code_point = lead & 0x07U;
    lower = lead == 0xF0 ? 0x90 : 0x80;
    upper = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return std::nullopt;
  }
  for (int seen = 0; seen < needed; ++seen) {
    if (offset == text.size()) {
      return std::nullopt;
    }
    const auto byte = static_cast<std::uint8_t>(text[offset]);
    if (byte < lower || byte > upper) {
      // The byte that breaks the sequence may start the next one.
      return std::nullopt;
    }
    ++offset;
    code_point = (code_point << 6) | (byte & 0x3FU);
    lower = 0x80;
    upper = 0xBF;
  }
  return code_point;
}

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
    const auto c = next_code_point(text, offset);
    if (!c || !is_invisible_formatting(*c)) {
      result.append(text.substr(start, offset - start));
    }
  }
  return result;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    if (!next_code_point(text, offset)) {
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
    if (!next_code_point(bytes, offset)) {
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
    const auto c = next_code_point(text, next);
    if (!c || !is_white_space(*c)) {
      break;
    }
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t previous = end;
    const auto c = previous_code_point(text, previous);
    if (!c || !is_white_space(*c) || previous < begin) {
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
  const SystemIcu* icu = system_icu();
  if (icu == nullptr) {
    return valid;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(icu->close_case_map)> map(icu->open_case_map("", 0, &status),
                                                               icu->close_case_map);
  if (U_FAILURE(status)) {
    return valid;
  }
  // Full lower-casing can grow a text (U+0130 becomes two code points), so ask for the size.
  std::string result(valid.size() * 3 + 4, '\0');
  status = U_ZERO_ERROR;
  const int32_t length =
      icu->utf8_to_lower(map.get(), result.data(), static_cast<int32_t>(result.size()),
                         valid.data(), static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) {
    return valid;
  }
  result.resize(static_cast<std::size_t>(length));
  return result;
}

}  // namespace krt::base
