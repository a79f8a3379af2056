#include "updates/update_texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace krt::updates {
namespace {

using base::Language;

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

TEST(UpdateTexts, TheGermanQuestionTakesTheNoteTheSameWay) {
  const auto texts = update_texts(Language::German, offer("0.30.0", "\n Schneller.\n"));
  EXPECT_EQ(texts.question,
            "KRT 0.30.0 ist verf\u00FCgbar. Jetzt aktualisieren? KRT startet danach neu.\n\n"
            "Schneller.");
}

}  // namespace
}  // namespace krt::updates
