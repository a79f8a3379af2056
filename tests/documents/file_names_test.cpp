/*
 * Pins down in tables how a name offered for a document becomes one that can be written to disk.
 * safe_file_name cleans the name, numbered_file_name adds a counter to a cleaned one, and
 * is_document_name judges the extension that is left after cleaning; ids are checked separately
 * and not repaired. The steps affect one another, since dropping a character or cutting a name can
 * expose spaces, dots or a reserved stem, and many rows exist for that order. Two limits apply
 * together: 120 characters and 255 bytes.
 */
#include "documents/file_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace krt::documents {
namespace {

// Repeats `unit` (one character, possibly several bytes) `count` times.
std::string repeat(std::string_view unit, std::size_t count) {
  // `count` is in units and not bytes: 120 times a three-byte character gives 360 bytes.
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += unit;
  }
  return text;
}

TEST(IsValidId, AcceptsOneTo64AsciiLettersDigitsHyphensAndUnderscores) {
  // 64 and 65 characters stand on both sides of the length limit. Dots are refused altogether,
  // which rules out "." and ".." as ids. The string with the NUL needs its explicit length of 3;
  // built from the literal alone it would end at "a" and be valid. The last row has 63 characters,
  // and together with the underscore of the first it covers the whole alphabet.
  struct {
    std::string input;
    bool expected;
  } cases[] = {
      {"A-b_9", true},
      {"a", true},
      {repeat("a", 64), true},
      {repeat("a", 65), false},
      {"", false},
      {"2.1", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a b", false},
      {"a\\b", false},
      {"caf\xC3\xA9", false},           // é
      {std::string("a\0b", 3), false},  // NUL inside
      {"a\n", false},
      {"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_id(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(SafeFileName, KeepsTheLastComponentAndReplacesRefusedCharacters) {
  // Both slashes separate components, so "Bericht: Q1/2024?.pdf" is first reduced to "2024?.pdf"
  // and then becomes "2024_.pdf". A name ending in a separator has an empty last component and
  // becomes "document". A control character gives one underscore however many bytes it takes, as
  // U+0080 with its two shows. Some literals are split because a hex escape swallows all hex
  // digits after it: "\x9C" directly followed by "be" would be read as one number.
  struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"Bericht: Q1/2024?.pdf", "2024_.pdf"},
      {"..\\..\\evil.pdf", "evil.pdf"},
      {"../../etc/passwd", "passwd"},
      {"dir\\", "document"},
      {"dir/", "document"},
      {"a\"b*c:d<e>f?g|h.txt", "a_b_c_d_e_f_g_h.txt"},
      {std::string("a\0b.pdf", 7), "a_b.pdf"},
      {"tab\there.pdf", "tab_here.pdf"},
      {"line\nbreak.pdf", "line_break.pdf"},
      {"del\x7F.pdf", "del_.pdf"},
      {"c1\xC2\x80-\xC2\x9F.pdf", "c1_-_.pdf"},          // U+0080 and U+009F
      {"nbsp\xC2\xA0kept.pdf", "nbsp\xC2\xA0kept.pdf"},  // U+00A0 is no control character
      {"bad\xFF.pdf", "bad\xEF\xBF\xBD.pdf"},            // a byte that is not UTF-8 becomes U+FFFD
      {"\xC3\x9C"
       "bersicht M\xC3\xA4rz.xlsx",
       "\xC3\x9C"
       "bersicht M\xC3\xA4rz.xlsx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_file_name(c.input), c.expected) << "input: " << c.input;
  }
}

// The UTF-8 form of the Unicode scalar value `c`.
std::string utf8(char32_t c) {
  // The range of the value decides the number of bytes, one to four, and each byte after the first
  // carries six bits. Surrogates and values above U+10FFFF are not checked, so callers must pass
  // scalar values, as the tables below do.
  const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (c < 0x80) {
    return {byte(c)};
  }
  if (c < 0x800) {
    return {byte(0xC0 | (c >> 6)), byte(0x80 | (c & 0x3F))};
  }
  // Example: U+202E gives 0xE0 | 2, 0x80 | 0 and 0x80 | 0x2E, which is E2 80 AE, the bytes spelled
  // out in the tables below.
  if (c < 0x10000) {
    return {byte(0xE0 | (c >> 12)), byte(0x80 | ((c >> 6) & 0x3F)), byte(0x80 | (c & 0x3F))};
  }
  // Example: U+E0020 gives F3 A0 80 A0.
  return {byte(0xF0 | (c >> 18)), byte(0x80 | ((c >> 12) & 0x3F)), byte(0x80 | ((c >> 6) & 0x3F)),
          byte(0x80 | (c & 0x3F))};
}

// A right-to-left override shows "x<U+202E>fdp.desktop" as "xpotksed.pdf": a launcher looks
// like a document in a file manager. Every character that changes the display order goes, and
// so does every other one that shows as nothing (Unicode's format characters, category Cf, and
// the line and paragraph separators), so that two names that look the same are the same.
TEST(SafeFileName, DropsEveryInvisibleFormattingCharacter) {
  // Longer ranges are represented by their edges and not by all their members, for example U+0600
  // and U+0605 or U+E0020 and U+E007F.
  struct {
    const char* name;
    char32_t character;
  } invisible[] = {
      {"U+00AD SOFT HYPHEN", 0x00AD},
      {"U+0600 ARABIC NUMBER SIGN", 0x0600},
      {"U+0605 ARABIC NUMBER MARK ABOVE", 0x0605},
      {"U+061C ARABIC LETTER MARK", 0x061C},
      {"U+06DD ARABIC END OF AYAH", 0x06DD},
      {"U+070F SYRIAC ABBREVIATION MARK", 0x070F},
      {"U+0890 ARABIC POUND MARK ABOVE", 0x0890},
      {"U+0891 ARABIC PIASTRE MARK ABOVE", 0x0891},
      {"U+08E2 ARABIC DISPUTED END OF AYAH", 0x08E2},
      {"U+180E MONGOLIAN VOWEL SEPARATOR", 0x180E},
      {"U+200B ZERO WIDTH SPACE", 0x200B},
      {"U+200C ZERO WIDTH NON-JOINER", 0x200C},
      {"U+200D ZERO WIDTH JOINER", 0x200D},
      {"U+200E LEFT-TO-RIGHT MARK", 0x200E},
      {"U+200F RIGHT-TO-LEFT MARK", 0x200F},
      {"U+2028 LINE SEPARATOR", 0x2028},
      {"U+2029 PARAGRAPH SEPARATOR", 0x2029},
      {"U+202A LEFT-TO-RIGHT EMBEDDING", 0x202A},
      {"U+202B RIGHT-TO-LEFT EMBEDDING", 0x202B},
      {"U+202C POP DIRECTIONAL FORMATTING", 0x202C},
      {"U+202D LEFT-TO-RIGHT OVERRIDE", 0x202D},
      {"U+202E RIGHT-TO-LEFT OVERRIDE", 0x202E},
      {"U+2060 WORD JOINER", 0x2060},
      {"U+2061 FUNCTION APPLICATION", 0x2061},
      {"U+2064 INVISIBLE PLUS", 0x2064},
      {"U+2066 LEFT-TO-RIGHT ISOLATE", 0x2066},
      {"U+2067 RIGHT-TO-LEFT ISOLATE", 0x2067},
      {"U+2068 FIRST STRONG ISOLATE", 0x2068},
      {"U+2069 POP DIRECTIONAL ISOLATE", 0x2069},
      {"U+206A INHIBIT SYMMETRIC SWAPPING", 0x206A},
      {"U+206F NOMINAL DIGIT SHAPES", 0x206F},
      {"U+FEFF ZERO WIDTH NO-BREAK SPACE", 0xFEFF},
      {"U+FFF9 INTERLINEAR ANNOTATION ANCHOR", 0xFFF9},
      {"U+FFFB INTERLINEAR ANNOTATION TERMINATOR", 0xFFFB},
      {"U+110BD KAITHI NUMBER SIGN", 0x110BD},
      {"U+110CD KAITHI NUMBER SIGN ABOVE", 0x110CD},
      {"U+13430 EGYPTIAN HIEROGLYPH VERTICAL JOINER", 0x13430},
      {"U+1343F EGYPTIAN HIEROGLYPH END WALLED ENCLOSURE", 0x1343F},
      {"U+1BCA0 SHORTHAND FORMAT LETTER OVERLAP", 0x1BCA0},
      {"U+1BCA3 SHORTHAND FORMAT UP STEP", 0x1BCA3},
      {"U+1D173 MUSICAL SYMBOL BEGIN BEAM", 0x1D173},
      {"U+1D17A MUSICAL SYMBOL END PHRASE", 0x1D17A},
      {"U+E0001 LANGUAGE TAG", 0xE0001},
      {"U+E0020 TAG SPACE", 0xE0020},
      {"U+E007F CANCEL TAG", 0xE007F},
  };
  // The character is tried at the start, in the stem, before the dot, inside the extension and at
  // the end, since a rule that looks at one place could miss the others.
  for (const auto& row : invisible) {
    const std::string c = utf8(row.character);
    // Dropped and not replaced by an underscore, unlike control characters.
    EXPECT_EQ(safe_file_name("x" + c + "fdp.desktop"), "xfdp.desktop") << row.name;
    EXPECT_EQ(safe_file_name("report" + c + ".pdf"), safe_file_name("report.pdf")) << row.name;
    EXPECT_EQ(safe_file_name(c + "report.pdf"), "report.pdf") << row.name;
    EXPECT_EQ(safe_file_name("report.p" + c + "df"), "report.pdf") << row.name;
    EXPECT_EQ(safe_file_name("report.pdf" + c), "report.pdf") << row.name;
    // The spaces and dots it stood beside are trimmed as at any other start or end.
    EXPECT_EQ(safe_file_name(c + " .report.pdf"), "report.pdf") << row.name;
    EXPECT_EQ(safe_file_name("report" + c + ". "), "report") << row.name;
    // A name made of nothing else is empty after dropping and gets the fallback name.
    EXPECT_EQ(safe_file_name(c), "document") << row.name;
    EXPECT_EQ(safe_file_name(c + c + c), "document") << row.name;
    EXPECT_EQ(numbered_file_name(safe_file_name("report" + c + ".pdf"), 2), "report (2).pdf")
        << row.name;
    // The extension is judged on the cleaned name: the character can neither disguise "exe" nor
    // spoil a "pdf" that it splits.
    EXPECT_FALSE(is_document_name("x" + c + "fdp.exe")) << row.name;
    EXPECT_TRUE(is_document_name("report.p" + c + "df")) << row.name;
  }

  // Their neighbours, and characters that show as something or change how the one before
  // them shows, stay.
  struct {
    const char* name;
    char32_t character;
  } visible[] = {
      {"U+00AC NOT SIGN", 0x00AC},
      {"U+00AE REGISTERED SIGN", 0x00AE},
      {"U+0606 ARABIC-INDIC CUBE ROOT", 0x0606},
      {"U+061B ARABIC SEMICOLON", 0x061B},
      {"U+06DE ARABIC START OF RUB EL HIZB", 0x06DE},
      {"U+180D MONGOLIAN FREE VARIATION SELECTOR THREE", 0x180D},
      {"U+2027 HYPHENATION POINT", 0x2027},
      {"U+2030 PER MILLE SIGN", 0x2030},
      {"U+FE0F VARIATION SELECTOR-16", 0xFE0F},
      {"U+FFFC OBJECT REPLACEMENT CHARACTER", 0xFFFC},
      {"U+110BC KAITHI ENUMERATION SIGN", 0x110BC},
      {"U+13440 EGYPTIAN HIEROGLYPH MIRROR HORIZONTALLY", 0x13440},
      {"U+1D172 MUSICAL SYMBOL COMBINING FLAG-5", 0x1D172},
      {"U+1D17B MUSICAL SYMBOL COMBINING ACCENT", 0x1D17B},
      {"U+E0100 VARIATION SELECTOR-17", 0xE0100},
  };
  for (const auto& row : visible) {
    const std::string name = "a" + utf8(row.character) + "b.txt";
    EXPECT_EQ(safe_file_name(name), name) << row.name;
  }

  // Dropping comes before measuring: 200 invisible characters followed by 116 letters and ".pdf"
  // leave exactly 120 characters, so no letter is lost. The next row does the same for bytes, with
  // 100 four-byte tags, 400 bytes that would exceed the limit by themselves. Dropping also comes
  // before trimming, so the spaces between such characters go as well and nothing but the fallback
  // remains.
  struct {
    std::string name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"the bidirectional ones in a row",
       "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD"
       "\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9"
       "a.pdf",
       "a.pdf"},
      {"a zero width space", "report\xE2\x80\x8B.pdf", "report.pdf"},
      {"a byte order mark first", "\xEF\xBB\xBFreport.pdf", "report.pdf"},
      {"a soft hyphen", "re\xC2\xADport.pdf", "report.pdf"},
      {"nothing but these and spaces", " \xE2\x80\xAE \xE2\x81\xA6 \xE2\x80\x8B ", "document"},
      {"nothing but these, spaces and dots", ". \xE2\x80\xAE . \xEF\xBB\xBF", "document"},
      {"a space they hid at the start", "\xE2\x80\x8B report.pdf", "report.pdf"},
      {"a line separator inside", "two\xE2\x80\xA8lines.txt", "twolines.txt"},
      {"a cut does not count them", repeat("\xE2\x80\xAE", 200) + repeat("a", 116) + ".pdf",
       repeat("a", 116) + ".pdf"},
      {"nor their bytes", repeat("\xF3\xA0\x80\xA0", 100) + repeat("a", 116) + ".pdf",
       repeat("a", 116) + ".pdf"},
      // An emoji sequence falls apart into the emoji it joined, which all show.
      {"U+200D ZERO WIDTH JOINER in an emoji sequence",
       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"
       ".png",
       "\xF0\x9F\x91\xA9\xF0\x9F\x92\xBB"
       ".png"},
      // A flag made of tags shows as its black flag.
      {"the tags of a flag",
       "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB3\xF3\xA0\x81\xA3"
       "\xF3\xA0\x81\xB4\xF3\xA0\x81\xBF.png",
       "\xF0\x9F\x8F\xB4.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_file_name(c.input), c.expected) << c.name;
  }
}

TEST(SafeFileName, TrimsWhiteSpaceTrailingDotsAndSpacesAndLeadingDots) {
  // Trimming repeats until nothing more comes off: in ". x.pdf" the dot goes first, then the space
  // behind it. ".pdf" loses its dot and with it its extension, which is why is_document_name
  // refuses it further down.
  struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"  report.pdf. . ", "report.pdf"},
      {"...hidden", "hidden"},
      {".pdf", "pdf"},
      {"notes.pdf.", "notes.pdf"},
      {"\xE3\x80\x80wide.pdf\xE3\x80\x80", "wide.pdf"},  // U+3000 is white space
      {"\xE2\x80\x83"
       "em.pdf",
       "em.pdf"},            // U+2003
      {". x.pdf", "x.pdf"},  // a space that a leading dot hid goes too
      {". .\xE3\x80\x80x.pdf", "x.pdf"},
      {"x .", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_file_name(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(SafeFileName, NamesWithNothingLeftBecomeDocument) {
  // "a/.." is first reduced to "..", which the trimming of dots then empties.
  const std::string cases[] = {"", "...", ".", "..", "   ", ". . .", "/", "a/..", "\\"};
  for (const auto& input : cases) {
    EXPECT_EQ(safe_file_name(input), "document") << "input: " << input;
  }
  // A tab becomes "_" before white space is trimmed, so something is left.
  EXPECT_EQ(safe_file_name(" \t "), "_");
}

TEST(SafeFileName, ReservedDeviceStemsGetAnUnderscore) {
  // The stem is what stands before the last dot, and it must equal a reserved name as a whole, in
  // any ASCII case. So "COM10" and "AUX.tar.gz" stay, and so does "LPT1 .pdf", whose stem ends in
  // a space. "prn." loses its dot first and is then recognised as "prn".
  struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"CON.pdf", "_CON.pdf"},
      {"con.txt", "_con.txt"},
      {"CONSOLE.pdf", "CONSOLE.pdf"},
      {"COM10", "COM10"},
      {"com1", "_com1"},
      {"Lpt9.doc", "_Lpt9.doc"},
      {"nul", "_nul"},
      {"AUX.tar.gz", "AUX.tar.gz"},  // the stem is "AUX.tar"
      {"prn.", "_prn"},
      {"COM0.pdf", "COM0.pdf"},
      {"LPT1 .pdf", "LPT1 .pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_file_name(c.input), c.expected) << "input: " << c.input;
  }
  // Goes through the list itself, so a name added to kReservedNames is tested without a new row.
  for (const auto reserved : kReservedNames) {
    EXPECT_EQ(safe_file_name(std::string(reserved) + ".pdf"), "_" + std::string(reserved) + ".pdf");
  }
}

TEST(SafeFileName, ShortensTheStemToTheBudgetInCharactersNotBytes) {
  // The extension with its dot comes off the 120 characters first: ".pdf" takes 4 and leaves 116,
  // while a dot and nine é take 10 and leave 110. The stem keeps at least one character even when
  // nothing is left for it, so "a." with 119 letters behind it makes 121. For the four-byte stem
  // the byte limit is the tighter one: 62 * 4 + 4 = 252 fits, 63 * 4 + 4 = 256 does not.
  struct {
    std::string name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"ascii stem", repeat("a", 200) + ".pdf", repeat("a", 116) + ".pdf"},
      {"exactly the budget", repeat("a", 116) + ".pdf", repeat("a", 116) + ".pdf"},
      {"two-byte stem", repeat("\xC3\xA4", 200) + ".pdf", repeat("\xC3\xA4", 116) + ".pdf"},
      {"four-byte stem", repeat("\xF0\x9F\x93\x84", 100) + ".txt",
       repeat("\xF0\x9F\x93\x84", 62) + ".txt"},
      {"multi-byte extension", "stem." + repeat("\xC3\xA9", 10), "stem." + repeat("\xC3\xA9", 10)},
      {"multi-byte extension takes its characters from the budget",
       repeat("b", 150) + "." + repeat("\xC3\xA9", 9),
       repeat("b", 110) + "." + repeat("\xC3\xA9", 9)},
      {"no extension", repeat("x", 121), repeat("x", 120)},
      {"extension of 120 characters", "abc." + repeat("e", 119), "a." + repeat("e", 119)},
      {"extension longer than the budget", "abc." + repeat("e", 200), "a." + repeat("e", 200)},
      {"extension of 119 characters", "abc." + repeat("e", 118), "a." + repeat("e", 118)},
      {"extension of 118 characters", "abc." + repeat("e", 117), "ab." + repeat("e", 117)},
      {"reserved prefix counts", "con." + repeat("e", 118), "_." + repeat("e", 118)},
      // What a cut brings back is removed again.
      {"cut stem ending in spaces", repeat("a", 114) + "   b.pdf", repeat("a", 114) + ".pdf"},
      {"cut stem ending in a dot", repeat("a", 115) + ".b.c.pdf", repeat("a", 115) + ".pdf"},
      {"cut stem of spaces only", repeat(" ", 1) + "x" + repeat(" ", 130) + "y.pdf", "x.pdf"},
      {"cut stem spelling a device name", "CONX." + repeat("e", 116), "_CO." + repeat("e", 116)},
      {"cut name without extension ending in a space", repeat("x", 119) + " yz", repeat("x", 119)},
  };
  // After a cut the name is trimmed and checked for reserved stems again, and an added underscore
  // counts as well. "CONX" with an extension of 117 characters may keep 3, which spells "CON"; it
  // becomes "_CON" and is cut again to "_CO".
  for (const auto& c : cases) {
    EXPECT_EQ(safe_file_name(c.input), c.expected) << c.name;
  }
}

// File systems refuse a name of more than 255 bytes, whatever its characters: the name is
// also cut to that many bytes, always between two characters, the extension kept.
TEST(SafeFileName, CutsTheNameToAtMost255BytesBetweenCharacters) {
  const std::string cjk = "\xE6\x96\x87";        // U+6587, three bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
  // Whole characters are counted into the bytes left: 255 / 3 gives 85 CJK characters, and with
  // ".pdf" (255 - 4) / 3 gives 83. In the device name row the extension takes 1 + 83 * 3 + 2 = 252
  // bytes, which leaves 3; the stem is cut to "AUX", prefixed and cut again to "_AU". An extension
  // over the limit is itself cut: "a." and 84 CJK characters make 254 bytes.
  struct {
    std::string name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"120 CJK characters", repeat(cjk, 120), repeat(cjk, 85)},
      {"120 CJK characters and an extension", repeat(cjk, 120) + ".pdf", repeat(cjk, 83) + ".pdf"},
      {"CJK with a CJK extension", repeat(cjk, 120) + "." + repeat(cjk, 3),
       repeat(cjk, 81) + "." + repeat(cjk, 3)},
      {"64 emoji", repeat(emoji, 64), repeat(emoji, 63)},
      {"64 emoji and an extension", repeat(emoji, 64) + ".txt", repeat(emoji, 62) + ".txt"},
      {"63 emoji fit", repeat(emoji, 63), repeat(emoji, 63)},
      {"the cut does not split a character", "a" + repeat(emoji, 64), "a" + repeat(emoji, 63)},
      {"a cut that exposes spaces", repeat(cjk, 84) + "   " + repeat(cjk, 10), repeat(cjk, 84)},
      {"a cut that spells a device name", "AUX" + repeat(emoji, 70) + "." + repeat(cjk, 83) + "ee",
       "_AU." + repeat(cjk, 83) + "ee"},
      // An extension that alone is too long cannot stay whole; the name is cut at the end.
      {"ASCII extension over the limit", "a." + repeat("e", 300), "a." + repeat("e", 253)},
      {"CJK extension over the limit", "a." + repeat(cjk, 100), "a." + repeat(cjk, 84)},
      {"extension cut before a space", "a." + repeat("e", 252) + " x", "a." + repeat("e", 252)},
  };
  for (const auto& c : cases) {
    const std::string safe = safe_file_name(c.input);
    EXPECT_EQ(safe, c.expected) << c.name;
    // Checked apart from the expected text, so a row whose expectation is itself too long fails
    // too.
    EXPECT_LE(safe.size(), kSafeNameMaxBytes) << c.name;
  }
}

// A download whose name is taken gets " (1)", " (2)" and so on before its extension; the
// numbered name obeys the same byte limit.
TEST(NumberedFileName, PutsTheNumberBeforeTheExtensionWithinTheByteLimit) {
  const std::string cjk = "\xE6\x96\x87";
  // The stem gives way to the number. " (1)" and ".pdf" take 8 of the 255 bytes, and 247 / 3
  // leaves 82 CJK characters; " (1234567)" and ".pdf" take 14 and leave 241 letters. When the
  // extension fills the name, the stem keeps one character and the extension is cut: "a (7)." has
  // 6 bytes, so 249 letters remain. The inputs are names that are already cleaned.
  struct {
    std::string name;
    std::string safe;
    unsigned long long n;
    std::string expected;
  } cases[] = {
      {"short name", "report.pdf", 1, "report (1).pdf"},
      {"no extension", "README", 2, "README (2)"},
      {"last dot only", "archive.tar.gz", 3, "archive.tar (3).gz"},
      {"leading dot is no extension", "_.pdf", 1, "_ (1).pdf"},
      {"CJK name at the limit", repeat(cjk, 83) + ".pdf", 1, repeat(cjk, 82) + " (1).pdf"},
      {"CJK name without extension", repeat(cjk, 85), 12, repeat(cjk, 83) + " (12)"},
      {"long number", repeat("a", 251) + ".pdf", 1234567, repeat("a", 241) + " (1234567).pdf"},
      {"extension that leaves no room", "a." + repeat("e", 253), 7, "a (7)." + repeat("e", 249)},
  };
  for (const auto& c : cases) {
    const std::string numbered = numbered_file_name(c.safe, c.n);
    EXPECT_EQ(numbered, c.expected) << c.name;
    EXPECT_LE(numbered.size(), kSafeNameMaxBytes) << c.name;
  }
}

TEST(IsDocumentName, LooksAtTheExtensionOfTheSafeName) {
  // The rows follow from cleaning first: "notes.pdf." loses its dot and passes, while "evil.pdf/"
  // becomes "document" and has no extension. Just the last extension counts, so "report.exe.pdf"
  // passes and "report.pdf.exe" does not. The KELVIN SIGN becomes "k" under Unicode lower-casing,
  // so the comparison must fold ASCII letters alone.
  struct {
    std::string input;
    bool expected;
  } cases[] = {
      {"scan.JPG", true},
      {"Report.PDF", true},
      {"report.Pdf", true},
      {"archive.tar.gz", false},
      {".pdf", false},
      {"notes.pdf.", true},
      {"a/b.pdf", true},
      {"report.exe", false},
      {"report", false},
      {"", false},
      {"pdf", false},
      {"..\\..\\evil.pdf", true},
      {"evil.pdf/", false},
      {"report.pdf.exe", false},
      {"report.exe.pdf", true},
      {"\xE2\x80\xAE"
       "fdp.exe",
       false},
      {"deck.\xE2\x84\xAA"
       "ey",
       false},  // KELVIN SIGN is no ASCII "k"
      {"image.jpeg ", true},
      {"image.jp eg", false},
      {"clip.MKV", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_document_name(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(IsDocumentName, AcceptsEveryDocumentExtensionInAnyAsciiCase) {
  // A duplicate in the list would make the set smaller than 50. Whoever adds or removes an
  // extension has to change this number too.
  std::set<std::string_view> distinct(kDocumentExtensions.begin(), kDocumentExtensions.end());
  EXPECT_EQ(distinct.size(), 50u);
  for (const auto extension : kDocumentExtensions) {
    std::string upper(extension);
    // Upper case is made by hand for a to z, because toupper depends on the locale; digits stay as
    // they are.
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      }
    }
    EXPECT_TRUE(is_document_name("file." + std::string(extension))) << extension;
    EXPECT_TRUE(is_document_name("file." + upper)) << upper;
    // One more character behind a known extension must be refused, so the comparison has to cover
    // the whole extension and not its beginning.
    EXPECT_FALSE(is_document_name("file." + std::string(extension) + "_")) << extension;
  }
}

}  // namespace
}  // namespace krt::documents
