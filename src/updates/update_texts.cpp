/*
 * Composes the texts of an update offer in two steps. The fixed sentences are first put together
 * around the version in one language, then the release note, when the update has one, is trimmed,
 * cut and appended to the question.
 */
#include "updates/update_texts.h"

#include "base/unicode.h"

namespace krt::updates {
namespace {

UpdateTexts texts_in(base::Language language, const std::string& version) {
  // Captures the language once, so no field can come out in another one. Both wordings are built
  // on each call and one is picked.
  const auto text = [language](std::string german, std::string english) {
    return base::in_language(language, std::move(german), std::move(english));
  };
  return {
      .question =
          text("KRT " + version + " ist verfügbar. Jetzt aktualisieren? KRT startet danach neu.",
               "KRT " + version + " is available. Update now? KRT restarts afterwards."),
      .update_button = text("Aktualisieren", "Update"),
      .later_button = text("Später", "Later"),
      .pacman_notice =
          text("KRT " + version + " ist verfügbar. Aktualisieren Sie mit „sudo pacman -Syu“.",
               "KRT " + version + " is available. Update with “sudo pacman -Syu”."),
      .failure_notice =
          text("Das Update konnte nicht installiert werden. KRT versucht es beim nächsten Start "
               "erneut.",
               "The update could not be installed. KRT will try again at the next start."),
      .installing_notice =
          text("KRT " + version + " wird installiert. KRT wird danach beendet.",
               "KRT " + version + " is being installed. KRT closes when it is done."),
  };
}

}  // namespace

UpdateTexts update_texts(base::Language language, const AvailableUpdate& update) {
  UpdateTexts texts = texts_in(language, update.version);
  if (update.notes) {
    if (const auto note = base::trim_white_space(*update.notes); !note.empty()) {
      const auto shown = base::first_characters(note, kMostNoteCharacters);
      texts.question += "\n\n";
      texts.question += shown;
      // Compares bytes with bytes, because the limit counts characters: a note of 1500 "ü" takes
      // 3000 bytes in UTF-8 yet is not cut, so it gets no ellipsis.
      if (shown.size() < note.size()) {
        texts.question += "…";
      }
    }
  }
  return texts;
}

}  // namespace krt::updates
