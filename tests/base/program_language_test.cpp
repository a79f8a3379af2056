/*
 * Checks how the environment decides the program's locale and from it the language of its texts,
 * German or English. LANGUAGE, LC_ALL, LC_MESSAGES and LANG are consulted in that order, and the
 * variables are read again at each call, so every case sets its own.
 */
#include "base/program_language.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace krt::base {
namespace {

using krt::testing::ScopedEnv;
using Value = std::optional<std::string>;

// An empty optional stands for an unset variable, and in `locale` for no locale found.
struct LocaleCase {
  Value language, lc_all, lc_messages, lang;
  Value locale;
  Language expected;
};

// Only the first entry of LANGUAGE counts: "en_US:de" gives English. Encoding and modifier are cut
// off and the underscore becomes a hyphen, so "de_CH.ISO-8859-1@x" gives "de-CH". French falls
// back to English.
TEST(ProgramLanguage, FollowsTheFirstLocaleCandidate) {
  const LocaleCase cases[] = {
      {{}, {}, {}, "de_DE.UTF-8", "de-DE", Language::German},
      {{}, {}, {}, "C.UTF-8", "C", Language::English},
      {{}, {}, {}, "en_GB.UTF-8", "en-GB", Language::English},
      {{}, {}, {}, {}, {}, Language::English},
      {"en_US:de", {}, {}, "de_DE.UTF-8", "en-US", Language::English},
      {"de", "C", {}, {}, "de", Language::German},
      {"", "de_AT@euro", {}, {}, "de-AT", Language::German},
      {":de", {}, {}, {}, "", Language::English},
      {{}, {}, {}, "DE_de", "DE-de", Language::German},
      {{}, {}, {}, "deu", "deu", Language::German},
      {{}, {}, "fr_FR.UTF-8", "de_DE.UTF-8", "fr-FR", Language::English},
      {{}, "", "", "de_CH.ISO-8859-1@x", "de-CH", Language::German},
      {{}, {}, {}, "de\xFF", {}, Language::English},  // invalid UTF-8 counts as unset
      {"de\xFF", {}, {}, "en_US", "en-US", Language::English},
  };
  for (const auto& c : cases) {
    ScopedEnv env{{"LANGUAGE", c.language},
                  {"LC_ALL", c.lc_all},
                  {"LC_MESSAGES", c.lc_messages},
                  {"LANG", c.lang}};
    const std::string label = c.language.value_or("-") + "|" + c.lc_all.value_or("-") + "|" +
                              c.lc_messages.value_or("-") + "|" + c.lang.value_or("-");
    EXPECT_EQ(preferred_locale(), c.locale) << label;
    EXPECT_EQ(program_language(), c.expected) << label;
  }
}

TEST(ProgramLanguage, PicksTheTextOfTheLanguage) {
  ScopedEnv env{{"LANGUAGE", "de"}};
  EXPECT_EQ(in_language<std::string_view>(program_language(), "Abbrechen", "Cancel"), "Abbrechen");
  // Overrides the first setting while both objects live.
  ScopedEnv english{{"LANGUAGE", "en"}};
  EXPECT_EQ(in_language<std::string_view>(program_language(), "Abbrechen", "Cancel"), "Cancel");
}

}  // namespace
}  // namespace krt::base
