/*
 * Reads the locale environment afresh on each call and reduces it to a German or English choice.
 * The candidates are gathered in order of precedence, and the first alone decides the language.
 */
#include "base/program_language.h"

#include <cstdlib>
#include <string_view>

#include "base/unicode.h"

namespace krt::base {
namespace {

// The returned view points into the environment's own storage, so callers copy from it before the
// variable can change.
std::optional<std::string_view> usable_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0' || !is_valid_utf8(value)) {
    return std::nullopt;
  }
  return std::string_view(value);
}

std::string normalise_locale(std::string_view candidate) {
  // Without "." or "@" the search gives npos, and substr then keeps the whole text.
  const std::size_t end = candidate.find_first_of(".@");
  std::string locale(candidate.substr(0, end));
  for (char& c : locale) {
    if (c == '_') {
      c = '-';
    }
  }
  return locale;
}

}  // namespace

std::vector<std::string> locale_candidates() {
  std::vector<std::string> candidates;
  if (const auto language = usable_variable("LANGUAGE")) {
    std::string_view rest = *language;
    for (;;) {
      const std::size_t colon = rest.find(':');
      candidates.push_back(normalise_locale(rest.substr(0, colon)));
      // The piece is stored before this test, so the last one counts too: "de::en" gives "de", ""
      // and "en".
      if (colon == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const auto value = usable_variable(name)) {
      candidates.push_back(normalise_locale(*value));
    }
  }
  return candidates;
}

std::optional<std::string> preferred_locale() {
  auto candidates = locale_candidates();
  if (candidates.empty()) {
    return std::nullopt;
  }
  return std::move(candidates.front());
}

Language program_language() {
  const auto locale = preferred_locale();
  // An empty first candidate still decides: LANGUAGE=":de" yields "" first, hence English.
  if (locale && to_lower(*locale).starts_with("de")) {
    return Language::German;
  }
  return Language::English;
}

std::string_view program_language_code() {
  return in_language<std::string_view>(program_language(), "de", "en");
}

}  // namespace krt::base
