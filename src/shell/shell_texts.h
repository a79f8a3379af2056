#pragma once

#include <string>
#include <string_view>

// The texts the shell shows itself (the find bar, the context menu, the notification
// question, the panel shown when no page can be shown), in the program language.
namespace krt::shell {

struct ShellTexts {
  std::string find_in_page;
  std::string previous_match;
  std::string next_match;
  std::string close_find_bar;
  std::string no_matches;
  std::string open_link_in_browser;
  std::string copy_link_address;
  std::string copy_image;
  std::string save_image;
  std::string copy;
  std::string cut;
  std::string paste;
  std::string select_all;
  std::string back;
  std::string forward;
  std::string reload;
  std::string stop;
  std::string ignore_spelling;
  std::string learn_spelling;
  std::string inspect;
  // The window's own word when no page can be shown at all.
  std::string pages_keep_ending_title;
  std::string retry;
  // "3 of 17"
  std::string match_position(unsigned current, unsigned count) const;
  // Why no page is shown: the web process ended again and again, because it `reason`
  // ("crashed" or "memory").
  std::string pages_keep_ending_lead(std::string_view reason) const;
};

// The texts of the current program language.
ShellTexts shell_texts();

}  // namespace krt::shell
