#include "documents/file_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace krt::documents {
namespace {

// Repeats `unit` (one character, possibly several bytes) `count` times.
std::string repeat(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += unit;
  }
  return text;
}

TEST(IsValidId, AcceptsOneTo64AsciiLettersDigitsHyphensAndUnderscores) {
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

// A right-to-left override shows "x<U+202E>fdp.desktop" as "xpotksed.pdf": a launcher looks
// like a document in a file manager. Every character that changes the display order goes.
TEST(SafeFileName, DropsEveryBidirectionalFormattingCharacter) {
  struct {
    std::string name;
    std::string character;
  } controls[] = {
      {"U+061C ARABIC LETTER MARK", "\xD8\x9C"},
      {"U+200E LEFT-TO-RIGHT MARK", "\xE2\x80\x8E"},
      {"U+200F RIGHT-TO-LEFT MARK", "\xE2\x80\x8F"},
      {"U+202A LEFT-TO-RIGHT EMBEDDING", "\xE2\x80\xAA"},
      {"U+202B RIGHT-TO-LEFT EMBEDDING", "\xE2\x80\xAB"},
      {"U+202C POP DIRECTIONAL FORMATTING", "\xE2\x80\xAC"},
      {"U+202D LEFT-TO-RIGHT OVERRIDE", "\xE2\x80\xAD"},
      {"U+202E RIGHT-TO-LEFT OVERRIDE", "\xE2\x80\xAE"},
      {"U+2066 LEFT-TO-RIGHT ISOLATE", "\xE2\x81\xA6"},
      {"U+2067 RIGHT-TO-LEFT ISOLATE", "\xE2\x81\xA7"},
      {"U+2068 FIRST STRONG ISOLATE", "\xE2\x81\xA8"},
      {"U+2069 POP DIRECTIONAL ISOLATE", "\xE2\x81\xA9"},
  };
  for (const auto& control : controls) {
    const std::string& c = control.character;
    EXPECT_EQ(safe_file_name("x" + c + "fdp.desktop"), "xfdp.desktop") << control.name;
    EXPECT_EQ(safe_file_name(c + "report.pdf"), "report.pdf") << control.name;
    EXPECT_EQ(safe_file_name("report.p" + c + "df"), "report.pdf") << control.name;
    EXPECT_EQ(safe_file_name("report.pdf" + c), "report.pdf") << control.name;
    // The spaces and dots it stood beside are trimmed as at any other start or end.
    EXPECT_EQ(safe_file_name(c + " .report.pdf"), "report.pdf") << control.name;
    EXPECT_EQ(safe_file_name("report" + c + ". "), "report") << control.name;
    EXPECT_EQ(safe_file_name(c), "document") << control.name;
    EXPECT_FALSE(is_document_name("x" + c + "fdp.exe")) << control.name;
  }

  struct {
    std::string name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"all of them in a row",
       "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD"
       "\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9"
       "a.pdf",
       "a.pdf"},
      {"nothing but these and spaces", " \xE2\x80\xAE \xE2\x81\xA6 \xE2\x80\x8F ", "document"},
      {"nothing but these, spaces and dots", ". \xE2\x80\xAE . \xE2\x80\x8E", "document"},
      {"a cut does not count them", repeat("\xE2\x80\xAE", 200) + repeat("a", 116) + ".pdf",
       repeat("a", 116) + ".pdf"},
      // Neighbours in the same blocks that order nothing stay.
      {"U+200D ZERO WIDTH JOINER",
       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"
       ".png",
       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"
       ".png"},
      {"U+2030 PER MILLE SIGN", "5\xE2\x80\xB0.txt", "5\xE2\x80\xB0.txt"},
      {"U+2064 INVISIBLE PLUS", "a\xE2\x81\xA4.txt", "a\xE2\x81\xA4.txt"},
      {"U+061B ARABIC SEMICOLON", "a\xD8\x9B.txt", "a\xD8\x9B.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_file_name(c.input), c.expected) << c.name;
  }
}

TEST(SafeFileName, TrimsWhiteSpaceTrailingDotsAndSpacesAndLeadingDots) {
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
  const std::string cases[] = {"", "...", ".", "..", "   ", ". . .", "/", "a/..", "\\"};
  for (const auto& input : cases) {
    EXPECT_EQ(safe_file_name(input), "document") << "input: " << input;
  }
  // A tab becomes "_" before white space is trimmed, so something is left.
  EXPECT_EQ(safe_file_name(" \t "), "_");
}

TEST(SafeFileName, ReservedDeviceStemsGetAnUnderscore) {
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
  for (const auto reserved : kReservedNames) {
    EXPECT_EQ(safe_file_name(std::string(reserved) + ".pdf"), "_" + std::string(reserved) + ".pdf");
  }
}

TEST(SafeFileName, ShortensTheStemToTheBudgetInCharactersNotBytes) {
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
  for (const auto& c : cases) {
    EXPECT_EQ(safe_file_name(c.input), c.expected) << c.name;
  }
}

// File systems refuse a name of more than 255 bytes, whatever its characters: the name is
// also cut to that many bytes, always between two characters, the extension kept.
TEST(SafeFileName, CutsTheNameToAtMost255BytesBetweenCharacters) {
  const std::string cjk = "\xE6\x96\x87";        // U+6587, three bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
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
    EXPECT_LE(safe.size(), kSafeNameMaxBytes) << c.name;
  }
}

// A download whose name is taken gets " (1)", " (2)" and so on before its extension; the
// numbered name obeys the same byte limit.
TEST(NumberedFileName, PutsTheNumberBeforeTheExtensionWithinTheByteLimit) {
  const std::string cjk = "\xE6\x96\x87";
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
  std::set<std::string_view> distinct(kDocumentExtensions.begin(), kDocumentExtensions.end());
  EXPECT_EQ(distinct.size(), 50u);
  for (const auto extension : kDocumentExtensions) {
    std::string upper(extension);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      }
    }
    EXPECT_TRUE(is_document_name("file." + std::string(extension))) << extension;
    EXPECT_TRUE(is_document_name("file." + upper)) << upper;
    EXPECT_FALSE(is_document_name("file." + std::string(extension) + "_")) << extension;
  }
}

}  // namespace
}  // namespace krt::documents
