/*
 * Picks the German or English wording of the shell's texts once, when shell_texts fills a
 * ShellTexts, so that using one later is a plain field read. The chosen language is stored with
 * them, because the sentences that hold a number, a reason or an origin are put together only when
 * asked for and must come out in the same language. A change of language therefore needs a newly
 * built ShellTexts.
 */
#include "shell/shell_texts.h"

namespace krt::shell {

ShellTexts shell_texts(base::Language language) {
  const auto text = [language](const char* german, const char* english) {
    // Copied into a string, so that the fields own their text.
    return std::string(base::in_language(language, german, english));
  };
  // Designated initialisers have to follow the order of the fields in the struct; a field left out
  // here is simply empty.
  return {
      .language = language,
      .find_in_page = text("Auf der Seite suchen", "Find in page"),
      .previous_match = text("Vorheriger Treffer", "Previous match"),
      .next_match = text("Nächster Treffer", "Next match"),
      .close_find_bar = text("Suche schließen", "Close find bar"),
      .no_matches = text("Keine Treffer", "No matches"),
      .open_link_in_browser = text("Link im Browser öffnen", "Open link in browser"),
      .copy_link_address = text("Link-Adresse kopieren", "Copy link address"),
      .copy_page_address = text("Seitenadresse kopieren", "Copy page address"),
      .open_page_in_browser = text("Seite im Browser öffnen", "Open page in browser"),
      .copy_image = text("Bild kopieren", "Copy image"),
      .save_image = text("Bild speichern", "Save image"),
      .copy = text("Kopieren", "Copy"),
      .cut = text("Ausschneiden", "Cut"),
      .paste = text("Einfügen", "Paste"),
      .select_all = text("Alles auswählen", "Select all"),
      .back = text("Zurück", "Back"),
      .forward = text("Vor", "Forward"),
      .reload = text("Neu laden", "Reload"),
      .stop = text("Anhalten", "Stop"),
      .ignore_spelling = text("Schreibweise ignorieren", "Ignore spelling"),
      .learn_spelling = text("Schreibweise lernen", "Learn spelling"),
      .inspect = text("Element untersuchen", "Inspect element"),
      .pages_keep_ending_title = text("KRT kann keine Seiten anzeigen", "KRT cannot show pages"),
      .retry = text("Erneut versuchen", "Retry"),
      .notifications_title = text("Benachrichtigungen", "Notifications"),
      .allow_notifications = text("Erlauben", "Allow"),
      .refuse_notifications = text("Nicht erlauben", "Don't allow"),
  };
}

std::string ShellTexts::match_position(unsigned current, unsigned count) const {
  // The numbers are printed as given: 3 and 17 give "3 von 17" in German, 0 and 0 give "0 von 0".
  return std::to_string(current) + base::in_language(language, " von ", " of ") +
         std::to_string(count);
}

std::string ShellTexts::pages_keep_ending_lead(std::string_view reason) const {
  // Only the exact word "memory" selects the memory wording; any other reason, even an empty one,
  // reads as a crash.
  const bool memory = reason == "memory";
  return base::in_language(
      language,
      std::string("Der Teil von KRT, der Seiten anzeigt, wurde immer wieder beendet (") +
          (memory ? "zu viel Speicher belegt" : "abgestürzt") +
          ") und wird nicht mehr von selbst neu gestartet. Versuchen Sie es später erneut "
          "oder starten Sie KRT neu.",
      std::string("The part of KRT that shows pages ended again and again (") +
          (memory ? "it used too much memory" : "it crashed") +
          ") and is no longer restarted by itself. Try again later or restart KRT.");
}

std::string ShellTexts::notifications_question(std::string_view origin) const {
  // A string_view cannot be joined to a literal with +, hence the copy.
  const std::string who(origin);
  return base::in_language(language,
                           who + " möchte Ihnen Benachrichtigungen auf dem Desktop zeigen.",
                           who + " wants to show you desktop notifications.");
}

}  // namespace krt::shell
