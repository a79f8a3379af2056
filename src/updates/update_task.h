#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "build_config.h"
#include "server/chosen_server.h"
#include "shell/api/shell_api.h"
#include "updates/check_for_update.h"
#include "updates/download_and_verify.h"

// The program's only source of self-updates: a background task that asks the current server's
// update feed for a newer version, asks the user once, and installs it on consent.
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
  // The time limits of the feed request and of the download.
  TransferLimits feed_limits = kFeedLimits;
  TransferLimits download_limits = kDownloadLimits;
  // How the task waits; tests watch the waits here instead of sitting them out.
  std::function<void(std::chrono::steady_clock::duration)> wait = wait_on_monotonic_clock;
};

// The whole task on the calling thread: waits the start delay, then checks the feed of the
// server `chosen` names at that moment, again after every check interval, until a newer
// version is offered. Then shows one dialog: the pacman notice when the marker exists,
// otherwise the question; on "Update" it installs the update and the program restarts, and a
// failed installation shows the failure notice. Check failures are dropped without a trace.
// Returns when the task has ended.
void update_task(shell::Shell& shell, const server::ChosenServer& chosen,
                 const UpdateTaskSettings& settings);

// Starts the update task on a thread of its own, which nobody waits for, and returns at once.
// `shell` must live as long as the process; the dialogs run on its UI thread.
void start_update_task(shell::Shell& shell, std::shared_ptr<const server::ChosenServer> chosen,
                       UpdateTaskSettings settings = {});

}  // namespace krt::updates
