#include "base/unicode.h"

#include <gtest/gtest.h>

namespace krt::base {
namespace {

TEST(Utf8Validation, AcceptsWellFormedAndRefusesIllFormedSequences) {
  struct {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"b\xC3\xBC"
       "cher",
       true},
      {"\xF0\x9F\x93\x84", true},   // U+1F4C4
      {"\xC3", false},              // truncated
      {"\xC0\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"ok\xFFok", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
  }
}

TEST(Utf8Replacement, ReplacesEachMaximalIllFormedSubpart) {
  EXPECT_EQ(replace_invalid_utf8("a\xFF"
                                 "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated three-byte sequence is one subpart, so one replacement character.
  EXPECT_EQ(replace_invalid_utf8("\xE2\x82"
                                 "x"),
            "\xEF\xBF\xBD"
            "x");
  EXPECT_EQ(replace_invalid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(replace_invalid_utf8("b\xC3\xBC"
                                 "cher"),
            "b\xC3\xBC"
            "cher");
}

TEST(FirstCharacters, CountsCodePointsAndNeverEndsInsideOne) {
  struct {
    const char* name;
    std::string_view text;
    std::size_t count;
    std::string_view expected;
  } cases[] = {
      {"shorter than the count", "abc", 5, "abc"},
      {"exactly the count", "abc", 3, "abc"},
      {"ASCII, longer", "abcd", 3, "abc"},
      {"none", "abc", 0, ""},
      {"empty", "", 3, ""},
      {"two-byte characters", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
      {"a three-byte character last",
       "ab\xE2\x82\xAC"
       "c",
       3, "ab\xE2\x82\xAC"},
      {"a four-byte character after the end", "ab\xF0\x9F\x98\x80", 2, "ab"},
      // An ill-formed subpart is one character, as one U+FFFD would be.
      {"a stray continuation byte",
       "a\x80"
       "bc",
       2, "a\x80"},
      {"a truncated sequence",
       "\xE2\x82"
       "xy",
       2,
       "\xE2\x82"
       "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_characters(c.text, c.count), c.expected) << c.name;
  }
}

TEST(WhiteSpaceTrim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"  example.com  ", "example.com"},
      {"\t\n\v\f\rx\r\n", "x"},
      {"\xC2\xA0"
       "Example.COM"
       "\xC2\xA0",
       "Example.COM"},                                             // U+00A0
      {"\xE3\x80\x80x\xE2\x80\xAF", "x"},                          // U+3000, U+202F
      {"\xC2\x85x\xE1\x9A\x80", "x"},                              // U+0085, U+1680
      {"\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9\xE2\x81\x9F", "x"},  // U+200A, U+2028/9, U+205F
      {"exa mple", "exa mple"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // U+200B ZERO WIDTH SPACE is not White_Space
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
  }
}

TEST(LowerCase, UsesFullUnicodeMapping) {
  EXPECT_EQ(to_lower("DE_de"), "de_de");
  EXPECT_EQ(to_lower("\xC3\x84PFEL"), "\xC3\xA4pfel");  // Ä
  // U+0130 lower-cases to "i" followed by U+0307 under the full mapping.
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");
}

}  // namespace
}  // namespace krt::base
