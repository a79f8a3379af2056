#include "shell/shell_texts.h"

#include "base/program_language.h"

namespace krt::shell {
namespace {

ShellTexts german() {
  ShellTexts texts;
  texts.find_in_page = "Auf der Seite suchen";
  texts.previous_match = "Vorheriger Treffer";
  texts.next_match = "Nächster Treffer";
  texts.close_find_bar = "Suche schließen";
  texts.no_matches = "Keine Treffer";
  texts.open_link_in_browser = "Link im Browser öffnen";
  texts.copy_link_address = "Link-Adresse kopieren";
  texts.copy_image = "Bild kopieren";
  texts.save_image = "Bild speichern";
  texts.copy = "Kopieren";
  texts.cut = "Ausschneiden";
  texts.paste = "Einfügen";
  texts.select_all = "Alles auswählen";
  texts.back = "Zurück";
  texts.forward = "Vor";
  texts.reload = "Neu laden";
  texts.stop = "Anhalten";
  texts.ignore_spelling = "Schreibweise ignorieren";
  texts.learn_spelling = "Schreibweise lernen";
  texts.inspect = "Element untersuchen";
  texts.pages_keep_ending_title = "KRT kann keine Seiten anzeigen";
  texts.retry = "Erneut versuchen";
  return texts;
}

ShellTexts english() {
  ShellTexts texts;
  texts.find_in_page = "Find in page";
  texts.previous_match = "Previous match";
  texts.next_match = "Next match";
  texts.close_find_bar = "Close find bar";
  texts.no_matches = "No matches";
  texts.open_link_in_browser = "Open link in browser";
  texts.copy_link_address = "Copy link address";
  texts.copy_image = "Copy image";
  texts.save_image = "Save image";
  texts.copy = "Copy";
  texts.cut = "Cut";
  texts.paste = "Paste";
  texts.select_all = "Select all";
  texts.back = "Back";
  texts.forward = "Forward";
  texts.reload = "Reload";
  texts.stop = "Stop";
  texts.ignore_spelling = "Ignore spelling";
  texts.learn_spelling = "Learn spelling";
  texts.inspect = "Inspect element";
  texts.pages_keep_ending_title = "KRT cannot show pages";
  texts.retry = "Retry";
  return texts;
}

}  // namespace

std::string ShellTexts::match_position(unsigned current, unsigned count) const {
  const std::string joint = base::in_program_language<const char*>(" von ", " of ");
  return std::to_string(current) + joint + std::to_string(count);
}

std::string ShellTexts::pages_keep_ending_lead(std::string_view reason) const {
  const bool memory = reason == "memory";
  if (base::program_language() == base::Language::German) {
    return std::string("Der Teil von KRT, der Seiten anzeigt, wurde immer wieder beendet (") +
           (memory ? "zu viel Speicher belegt" : "abgestürzt") +
           ") und wird nicht mehr von selbst neu gestartet. Versuchen Sie es später erneut "
           "oder starten Sie KRT neu.";
  }
  return std::string("The part of KRT that shows pages ended again and again (") +
         (memory ? "it used too much memory" : "it crashed") +
         ") and is no longer restarted by itself. Try again later or restart KRT.";
}

ShellTexts shell_texts() {
  return base::program_language() == base::Language::German ? german() : english();
}

}  // namespace krt::shell
