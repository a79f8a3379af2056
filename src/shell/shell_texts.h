#pragma once

#include <string>
#include <string_view>

#include "base/program_language.h"

// The texts the shell shows itself (the find bar, the context menu, the notification
// question, the panel shown when no page can be shown), all in one language.
namespace krt::shell {

struct ShellTexts {
  base::Language language = base::Language::English;
  std::string find_in_page;
  std::string previous_match;
  std::string next_match;
  std::string close_find_bar;
  std::string no_matches;
  std::string open_link_in_browser;
  std::string copy_link_address;
  std::string copy_page_address;
  std::string open_page_in_browser;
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
  std::string notifications_title;
  std::string allow_notifications;
  std::string refuse_notifications;
  // "3 of 17"
  std::string match_position(unsigned current, unsigned count) const;
  // Why no page is shown: the web process ended again and again, because it `reason`
  // ("crashed" or "memory").
  std::string pages_keep_ending_lead(std::string_view reason) const;
  // The question whether the pages of `origin` may show desktop notifications.
  std::string notifications_question(std::string_view origin) const;
};

// The texts in `language`, written as German and English pairs side by side.
ShellTexts shell_texts(base::Language language);

}  // namespace krt::shell
