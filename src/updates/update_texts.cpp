#include "updates/update_texts.h"

#include "base/unicode.h"

namespace krt::updates {
namespace {

UpdateTexts german_texts(const std::string& version) {
  return {
      .question = "KRT " + version + " ist verfügbar. Jetzt aktualisieren? KRT startet danach neu.",
      .update_button = "Aktualisieren",
      .later_button = "Später",
      .pacman_notice =
          "KRT " + version + " ist verfügbar. Aktualisieren Sie mit „sudo pacman -Syu“.",
      .failure_notice =
          "Das Update konnte nicht installiert werden. KRT versucht es beim nächsten Start "
          "erneut.",
      .installing_notice = "KRT " + version + " wird installiert. KRT wird danach beendet.",
  };
}

UpdateTexts english_texts(const std::string& version) {
  return {
      .question = "KRT " + version + " is available. Update now? KRT restarts afterwards.",
      .update_button = "Update",
      .later_button = "Later",
      .pacman_notice = "KRT " + version + " is available. Update with “sudo pacman -Syu”.",
      .failure_notice = "The update could not be installed. KRT will try again at the next start.",
      .installing_notice = "KRT " + version + " is being installed. KRT closes when it is done.",
  };
}

}  // namespace

UpdateTexts update_texts(base::Language language, const AvailableUpdate& update) {
  UpdateTexts texts = language == base::Language::German ? german_texts(update.version)
                                                         : english_texts(update.version);
  if (update.notes) {
    if (const auto note = base::trim_white_space(*update.notes); !note.empty()) {
      const auto shown = base::first_characters(note, kMostNoteCharacters);
      texts.question += "\n\n";
      texts.question += shown;
      if (shown.size() < note.size()) {
        texts.question += "…";
      }
    }
  }
  return texts;
}

}  // namespace krt::updates
