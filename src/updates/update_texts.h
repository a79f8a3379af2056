#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/program_language.h"
#include "updates/check_for_update.h"

// What the update dialogs say, in German and English.
namespace krt::updates {

// The title of every update dialog, in both languages.
inline constexpr std::string_view kDialogTitle = "KRT";

// The texts of one offer, all in one language so that a dialog never mixes two.
struct UpdateTexts {
  std::string question;        // with the release note below it when there is one
  std::string update_button;   // the affirmative answer
  std::string later_button;    // the negative answer
  std::string pacman_notice;   // which system command brings the update to pacman installations
  std::string failure_notice;  // the installation did not succeed
  // Shown when the window is closed while the update is being installed, until it is done.
  std::string installing_notice;
};

// The most characters of a release note the question takes: what a dialog can show. A
// manifest may bring a note of a mebibyte.
inline constexpr std::size_t kMostNoteCharacters = 2000;

// The texts for `update` in `language`. A release note that is not only white space is added
// to the question, trimmed, after an empty line; one longer than kMostNoteCharacters is cut
// there and ends in "…". It is never added to the pacman notice.
UpdateTexts update_texts(base::Language language, const AvailableUpdate& update);

}  // namespace krt::updates
