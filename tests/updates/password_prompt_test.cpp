#include "updates/password_prompt.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "stand_in_tools.h"

namespace krt::updates {
namespace {

using Calls = std::vector<std::vector<std::string>>;
using test_support::StandInTools;

// The whole command line is compared, so changing a title or text in the prompt means changing it
// here.
const std::vector<std::string> kZenityCall = {"zenity", "--password",
                                              "--title=Authentication Required",
                                              "--text=Enter your password to install the update:"};
const std::vector<std::string> kKdialogCall = {"kdialog", "--password",
                                               "Enter your password to install the update:"};

struct Tool {
  int status;
  std::string output;
};

TEST(PasswordPrompt, AsksZenityThenKdialogAndTakesTheTrimmedOutputOfTheFirstThatSucceeds) {
  struct {
    const char* name;
    // Nothing means that the tool is not installed, which leaves no entry in the recorded calls.
    std::optional<Tool> zenity, kdialog;
    // Nothing means no password, which differs from an empty one: a dialog confirmed without
    // typing succeeds with "". Trimming also removes the no-break space, U+00A0.
    std::optional<std::string> expected;
    Calls expected_calls;
  } cases[] = {
      {"zenity answers",
       Tool{0, "  correct horse \n"},
       Tool{0, "other"},
       "correct horse",
       {kZenityCall}},
      {"zenity cancelled",
       Tool{1, ""},
       Tool{0, "from kdialog\n"},
       "from kdialog",
       {kZenityCall, kKdialogCall}},
      {"zenity missing", std::nullopt, Tool{0, "from kdialog\n"}, "from kdialog", {kKdialogCall}},
      {"both cancelled",
       Tool{1, "ignored"},
       Tool{1, "ignored"},
       std::nullopt,
       {kZenityCall, kKdialogCall}},
      {"both missing", std::nullopt, std::nullopt, std::nullopt, {}},
      {"an empty answer is a password", Tool{0, "\n"}, Tool{0, "other"}, "", {kZenityCall}},
      {"white space inside is kept",
       Tool{0, "\tpass word\u00A0\n"},
       std::nullopt,
       "pass word",
       {kZenityCall}},
      {"invalid UTF-8 is replaced",
       Tool{0, "pa\xFFss\n"},
       std::nullopt,
       "pa\uFFFDss",
       {kZenityCall}},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so tools and calls of the previous one are gone.
    StandInTools tools;
    if (c.zenity) {
      tools.add("zenity", c.zenity->status, c.zenity->output);
    }
    if (c.kdialog) {
      tools.add("kdialog", c.kdialog->status, c.kdialog->output);
    }

    const auto password = ask_for_password();

    ASSERT_EQ(password.has_value(), c.expected.has_value()) << c.name;
    if (password) {
      EXPECT_EQ(password->view(), *c.expected) << c.name;
    }
    // Shows that kdialog is left alone once zenity has succeeded.
    EXPECT_EQ(tools.calls(), c.expected_calls) << c.name;
  }
}

}  // namespace
}  // namespace krt::updates
