/*
 * Checks the UTF-8 helpers, from validation and replacement to cutting, trimming, removal of
 * invisible characters and lower-casing, mostly with tables of input and expected output. The
 * tests do not depend on one another. Text outside ASCII is written as byte escapes, so that
 * ill-formed sequences can stand beside well-formed ones. Some literals are split in two because a
 * hex escape takes in every hex digit after it: "\xBC" directly followed by "cher" would swallow
 * the "c".
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

namespace krt::base {
namespace {

TEST(Utf8Validation, AcceptsWellFormedAndRefusesIllFormedSequences) {
  // Some rows have the shape of UTF-8 but a forbidden value: C0 AF would decode to 0x2F, which
  // fits in one byte, ED A0 80 to the surrogate U+D800, and F4 90 80 80 to U+110000, one past the
  // last code point.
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
  // C0 can begin no well-formed sequence, so it is a subpart by itself and AF is another: two
  // replacement characters, where the truncated E2 82 above gives one.
  EXPECT_EQ(replace_invalid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(replace_invalid_utf8("b\xC3\xBC"
                                 "cher"),
            "b\xC3\xBC"
            "cher");
}

TEST(FirstCharacters, CountsCodePointsAndNeverEndsInsideOne) {
  // The count is in characters while the result is a prefix of the bytes: three characters of the
  // row ending in a three-byte character take 1 + 1 + 3 = 5 bytes. Ill-formed bytes are counted
  // but kept as they are, so E2 82 "xy" cut to two gives E2 82 "x".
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
  // White space of several bytes has to be recognised as a whole at both ends. U+200A and U+200B
  // differ only in their last byte, 8A against 8B, yet only the first is trimmed. Text made up of
  // white space alone gives an empty result.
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

// The format characters (Cf) of Unicode 15, and the line and paragraph separators (Zl, Zp),
// as UnicodeData.txt lists them.
constexpr struct {
  // Used only in failure messages.
  const char* name;
  // Both ends belong to the range, so a single character has first equal to last.
  char32_t first;
  char32_t last;
} kInvisibleRanges[] = {
    {"SOFT HYPHEN", 0x00AD, 0x00AD},
    {"ARABIC NUMBER SIGN to ARABIC NUMBER MARK ABOVE", 0x0600, 0x0605},
    {"ARABIC LETTER MARK", 0x061C, 0x061C},
    {"ARABIC END OF AYAH", 0x06DD, 0x06DD},
    {"SYRIAC ABBREVIATION MARK", 0x070F, 0x070F},
    {"ARABIC POUND MARK ABOVE, ARABIC PIASTRE MARK ABOVE", 0x0890, 0x0891},
    {"ARABIC DISPUTED END OF AYAH", 0x08E2, 0x08E2},
    {"MONGOLIAN VOWEL SEPARATOR", 0x180E, 0x180E},
    {"ZERO WIDTH SPACE to RIGHT-TO-LEFT MARK", 0x200B, 0x200F},
    {"LINE SEPARATOR", 0x2028, 0x2028},
    {"PARAGRAPH SEPARATOR", 0x2029, 0x2029},
    {"LEFT-TO-RIGHT EMBEDDING to RIGHT-TO-LEFT OVERRIDE", 0x202A, 0x202E},
    {"WORD JOINER to INVISIBLE PLUS", 0x2060, 0x2064},
    {"LEFT-TO-RIGHT ISOLATE to NOMINAL DIGIT SHAPES", 0x2066, 0x206F},
    {"ZERO WIDTH NO-BREAK SPACE", 0xFEFF, 0xFEFF},
    {"INTERLINEAR ANNOTATION ANCHOR to TERMINATOR", 0xFFF9, 0xFFFB},
    {"KAITHI NUMBER SIGN", 0x110BD, 0x110BD},
    {"KAITHI NUMBER SIGN ABOVE", 0x110CD, 0x110CD},
    {"EGYPTIAN HIEROGLYPH VERTICAL JOINER to END WALLED ENCLOSURE", 0x13430, 0x1343F},
    {"SHORTHAND FORMAT LETTER OVERLAP to UP STEP", 0x1BCA0, 0x1BCA3},
    {"MUSICAL SYMBOL BEGIN BEAM to END PHRASE", 0x1D173, 0x1D17A},
    {"LANGUAGE TAG", 0xE0001, 0xE0001},
    {"TAG SPACE to CANCEL TAG", 0xE0020, 0xE007F},
};

// Tells whether a neighbour of one range belongs to another, so that the test does not expect it
// to be visible.
bool in_invisible_ranges(char32_t c) {
  for (const auto& range : kInvisibleRanges) {
    if (c >= range.first && c <= range.last) {
      return true;
    }
  }
  return false;
}

TEST(InvisibleFormatting, CoversEveryFormatCharacterAndTheLineAndParagraphSeparators) {
  for (const auto& range : kInvisibleRanges) {
    for (char32_t c = range.first; c <= range.last; ++c) {
      // Unary plus promotes the char32_t to a plain integer, which the stream can print as a
      // hexadecimal number.
      EXPECT_TRUE(is_invisible_formatting(c)) << range.name << ": U+" << std::hex << +c;
    }
    // The characters just outside, unless the next range starts there.
    for (const char32_t c : {range.first - 1, range.last + 1}) {
      // After U+2028 comes U+2029, which has its own row and is skipped here; after U+2064 comes
      // U+2065, which is in no row and must be refused.
      if (!in_invisible_ranges(c)) {
        EXPECT_FALSE(is_invisible_formatting(c))
            << "beside " << range.name << ": U+" << std::hex << +c;
      }
    }
  }
  // Near misses: U+200A and U+202F lie directly beside listed ranges, and the variation selectors
  // are combining marks rather than format characters, though they show nothing by themselves.
  struct {
    const char* name;
    char32_t character;
  } visible[] = {
      {"NULL", 0x0000},
      {"LATIN SMALL LETTER A", 0x0061},
      {"NO-BREAK SPACE", 0x00A0},
      {"HAIR SPACE", 0x200A},
      {"NARROW NO-BREAK SPACE", 0x202F},
      {"VARIATION SELECTOR-16", 0xFE0F},
      {"REPLACEMENT CHARACTER", 0xFFFD},
      {"GRINNING FACE", 0x1F600},
      {"VARIATION SELECTOR-17", 0xE0100},
      {"the last code point", 0x10FFFF},
  };
  for (const auto& row : visible) {
    EXPECT_FALSE(is_invisible_formatting(row.character)) << row.name;
  }
}

TEST(InvisibleFormatting, RemovalKeepsEverythingElseAsItIs) {
  struct {
    const char* name;
    std::string_view text;
    // The text that is left after the removal, not the part taken out. In the row with ill-formed
    // bytes only the middle E2 80 8B goes: the final E2 80 begins like a removable character but
    // is incomplete, so it stays. The tag character F3 A0 81 A7 is U+E0067, inside the last range
    // of kInvisibleRanges.
    std::string_view removed;
  } cases[] = {
      {"nothing to remove", "report.pdf", "report.pdf"},
      {"a zero width space", "report\xE2\x80\x8B.pdf", "report.pdf"},
      {"a right-to-left override",
       "x\xE2\x80\xAE"
       "fdp.desktop",
       "xfdp.desktop"},
      {"a byte order mark first", "\xEF\xBB\xBFtext", "text"},
      {"a soft hyphen", "Ab\xC2\xADsatz", "Absatz"},
      {"the line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       "abc"},
      {"a tag character", "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7", "\xF0\x9F\x8F\xB4"},
      {"only such characters", "\xE2\x80\x8B\xE2\x81\xA0\xEF\xBB\xBF", ""},
      {"white space stays", " \xE2\x80\x8B ", "  "},
      {"ill-formed bytes stay", "\xFF\xE2\x80\x8B\xE2\x80", "\xFF\xE2\x80"},
      {"an encoded surrogate stays", "\xED\xA0\x80", "\xED\xA0\x80"},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remove_invisible_formatting(c.text), c.removed) << c.name;
  }
}

// The result can be longer than the input: U+0130 takes two bytes, its lower-case form three (69
// CC 87). Byte offsets into the original therefore need not fit the result.
TEST(LowerCase, UsesFullUnicodeMapping) {
  EXPECT_EQ(to_lower("DE_de"), "de_de");
  EXPECT_EQ(to_lower("\xC3\x84PFEL"), "\xC3\xA4pfel");  // Ä
  // U+0130 lower-cases to "i" followed by U+0307 under the full mapping.
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");
}

}  // namespace
}  // namespace krt::base
