#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/program_language.h"
#include "build_config.h"
#include "shell/api/shell_api.h"
#include "updates/check_for_update.h"

// The program's only source of self-updates: a background task that asks the current server's
// update feed for a newer version, asks the user once, and installs it on consent. Its
// dialogs' texts come at the end.
namespace krt::updates {

// The file the pacman packaging provides; when anything exists there, the program tells the
// user the system command that updates it instead of updating itself.
inline constexpr std::string_view kPacmanMarker = "/usr/share/krt-desktop/pacman";

// Sleeps for `duration` on the monotonic clock, where time spent suspended does not count.
void wait_on_monotonic_clock(std::chrono::steady_clock::duration duration);

struct UpdateTaskSettings {
  std::chrono::steady_clock::duration start_delay = std::chrono::seconds(10);
  // From the end of a check without an offer to the next check.
  std::chrono::steady_clock::duration check_interval = std::chrono::hours(6);
  std::filesystem::path pacman_marker{kPacmanMarker};
  std::string public_key{build::kUpdatePubkey};
  // How the task waits; tests watch the waits here instead of sitting them out.
  std::function<void(std::chrono::steady_clock::duration)> wait = wait_on_monotonic_clock;
};

// The whole task on the calling thread: waits the start delay, then checks the feed of the
// server origin stored at that moment, again after every check interval, until a newer
// version is offered. Then shows one dialog: the pacman notice when the marker exists,
// otherwise the question; on "Update" it installs the update and the program restarts, and a
// failed installation shows the failure notice. Check failures are dropped without a trace.
// Returns when the task has ended.
void update_task(shell::Shell& shell, const UpdateTaskSettings& settings);

// Starts the update task on a thread of its own, which nobody waits for, and returns at once.
// `shell` must live as long as the process; the dialogs run on its UI thread.
void start_update_task(shell::Shell& shell, UpdateTaskSettings settings = {});

// What the update dialogs say, in German and English.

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

// The texts for `update` in `language`. A release note that is not only white space is added
// to the question, trimmed, after an empty line; it is never added to the pacman notice.
UpdateTexts update_texts(base::Language language, const AvailableUpdate& update);

}  // namespace krt::updates
