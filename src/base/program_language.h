#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The language of the texts the program shows itself (the sign-in result page, the update
// dialogs), decided from the locale environment at every use.
namespace krt::base {

enum class Language { German, English };

// Every locale candidate in order: each ":"-separated piece of `LANGUAGE` (empty pieces
// included), then `LC_ALL`, `LC_MESSAGES` and `LANG`, each normalised: the text before the
// first "." or "@", with "_" replaced by "-" (so "de_DE.UTF-8" gives "de-DE"). Variables that
// are empty or not valid UTF-8 count as unset.
std::vector<std::string> locale_candidates();

// The first locale candidate, or nothing when no variable gives one.
std::optional<std::string> preferred_locale();

// German when the preferred locale, lower-cased, begins with "de"; English otherwise.
Language program_language();

// The code of program_language() as the built-in pages take it in their "lang" query: "de" or
// "en".
std::string_view program_language_code();

// The program's own texts are written as German and English pairs side by side, in one file
// per layer, and built for one language, which their user decides once with
// program_language(): `in_language(language, "Abbrechen", "Cancel")`.
template <typename Text>
Text in_language(Language language, Text german, Text english) {
  return language == Language::German ? german : english;
}

}  // namespace krt::base
