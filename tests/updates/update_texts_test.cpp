/*
 * Checks the wording that update_texts builds from a language and an offered update, comparing
 * whole strings. A helper makes each offer and fixes all but the version and the release note, so
 * the texts can differ only through these two and the language. Two tests pin the six texts in
 * English and in German; the others follow the note through trimming, its place behind the
 * question and the cut at 2000 characters.
 */
#include "updates/update_texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace krt::updates {
namespace {

using base::Language;

// The designated initializers must keep the order in which AvailableUpdate declares its members,
// or this does not compile. A note of std::nullopt stands for a release without one.
AvailableUpdate offer(std::string version, std::optional<std::string> notes) {
  return {.version = std::move(version),
          .current_version = "0.29.0",
          .notes = std::move(notes),
          .download_url = "https://krt.example.org/KRT.AppImage",
          .signature = "c2lnbmF0dXJl",
          .program_file = "/opt/KRT.AppImage",
          .package_format = PackageFormat::appimage};
}

TEST(UpdateTexts, EveryTextOfAnOfferInEnglish) {
  const auto texts = update_texts(Language::English, offer("0.30.0", std::nullopt));
  EXPECT_EQ(texts.question, "KRT 0.30.0 is available. Update now? KRT restarts afterwards.");
  EXPECT_EQ(texts.update_button, "Update");
  EXPECT_EQ(texts.later_button, "Later");
  EXPECT_EQ(texts.pacman_notice,
            "KRT 0.30.0 is available. Update with \u201Csudo pacman -Syu\u201D.");
  EXPECT_EQ(texts.failure_notice,
            "The update could not be installed. KRT will try again at the next start.");
  EXPECT_EQ(texts.installing_notice, "KRT 0.30.0 is being installed. KRT closes when it is done.");
}

TEST(UpdateTexts, EveryTextOfAnOfferInGerman) {
  const auto texts = update_texts(Language::German, offer("0.30.0", std::nullopt));
  EXPECT_EQ(texts.question,
            "KRT 0.30.0 ist verf\u00FCgbar. Jetzt aktualisieren? KRT startet danach neu.");
  EXPECT_EQ(texts.update_button, "Aktualisieren");
  EXPECT_EQ(texts.later_button, "Sp\u00E4ter");
  // The German pair opens with U+201E and closes with U+201C, the character that opens the English
  // pair, so the marks are part of each translation.
  EXPECT_EQ(texts.pacman_notice,
            "KRT 0.30.0 ist verf\u00FCgbar. Aktualisieren Sie mit \u201Esudo pacman -Syu\u201C.");
  EXPECT_EQ(texts.failure_notice,
            "Das Update konnte nicht installiert werden. KRT versucht es beim n\u00E4chsten "
            "Start erneut.");
  EXPECT_EQ(texts.installing_notice, "KRT 0.30.0 wird installiert. KRT wird danach beendet.");
}

TEST(UpdateTexts, ATrimmedReleaseNoteFollowsTheQuestionAfterAnEmptyLine) {
  const std::string english =
      "KRT 1.4.0-rc.1+build.5 is available. Update now? KRT restarts "
      "afterwards.";
  // Trimming goes beyond ASCII: the third note holds a no-break space (U+00A0) and an ideographic
  // space (U+3000) and still counts as no note, which also drops the empty line. Line breaks
  // inside a note survive.
  struct {
    const char* name;
    std::optional<std::string> notes;
    std::string expected;
  } cases[] = {
      {"no note", std::nullopt, english},
      {"empty note", "", english},
      {"note of white space only", " \n\t\u00A0\u3000 ", english},
      {"note with white space around", "  \nFaster start.\nFewer clicks. \n",
       english + "\n\nFaster start.\nFewer clicks."},
      {"note without white space", "Fixes.", english + "\n\nFixes."},
  };
  for (const auto& c : cases) {
    const auto texts = update_texts(Language::English, offer("1.4.0-rc.1+build.5", c.notes));
    EXPECT_EQ(texts.question, c.expected) << c.name;
    // The note belongs to the question only.
    EXPECT_EQ(texts.pacman_notice,
              "KRT 1.4.0-rc.1+build.5 is available. Update with \u201Csudo pacman -Syu\u201D.")
        << c.name;
  }
}

std::string repeated(std::string_view text, std::size_t count) {
  std::string result;
  for (std::size_t i = 0; i < count; ++i) {
    result += text;
  }
  return result;
}

TEST(UpdateTexts, ALongReleaseNoteIsCutAfterTwoThousandCharacters) {
  const std::string question = "KRT 0.30.0 is available. Update now? KRT restarts afterwards.\n\n";
  const std::string a1999 = repeated("a", 1999);
  // The limit counts code points, not bytes: 2000 times U+00E9 takes 4000 bytes in UTF-8 and is
  // kept whole. The ellipsis comes on top of the 2000, and only when something was dropped. In the
  // last case 285 lines of 7 characters make 1995, so 5 more fit and the cut falls between "Fixes"
  // and its full stop.
  struct {
    const char* name;
    std::string notes;
    std::string expected_note;
  } cases[] = {
      {"ASCII, exactly 2000", repeated("a", 2000), repeated("a", 2000)},
      {"ASCII, 2001", repeated("a", 2001), repeated("a", 2000) + "\u2026"},
      {"two-byte characters, exactly 2000", repeated("\u00E9", 2000), repeated("\u00E9", 2000)},
      {"two-byte characters, 2001", repeated("\u00E9", 2001), repeated("\u00E9", 2000) + "\u2026"},
      {"three-byte character as the 2000th", a1999 + "\u20AC" + "b", a1999 + "\u20AC\u2026"},
      {"four-byte character as the 2000th", a1999 + "\U0001F600" + "b", a1999 + "\U0001F600\u2026"},
      {"four-byte character as the 2001st", a1999 + "b\U0001F600", a1999 + "b\u2026"},
      {"white space around does not count", " \n" + repeated("a", 2000) + "\n ",
       repeated("a", 2000)},
      {"a mebibyte of lines", repeated("Fixes.\n", 150000),
       repeated("Fixes.\n", 285) + "Fixes\u2026"},
  };
  for (const auto& c : cases) {
    const auto texts = update_texts(Language::English, offer("0.30.0", c.notes));
    // Comparing inside EXPECT_TRUE keeps a failure from printing both long strings, as EXPECT_EQ
    // would; the length is enough to see where the cut went wrong.
    EXPECT_TRUE(texts.question == question + c.expected_note)
        << c.name << ": the note is " << texts.question.size() - question.size() << " bytes long";
  }
}

TEST(UpdateTexts, TheGermanQuestionTakesTheNoteTheSameWay) {
  const auto texts = update_texts(Language::German, offer("0.30.0", "\n Schneller.\n"));
  EXPECT_EQ(texts.question,
            "KRT 0.30.0 ist verf\u00FCgbar. Jetzt aktualisieren? KRT startet danach neu.\n\n"
            "Schneller.");
}

}  // namespace
}  // namespace krt::updates
