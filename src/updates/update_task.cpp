#include "updates/update_task.h"

#include <sys/stat.h>

#include <thread>
#include <utility>

#include "base/program_language.h"
#include "updates/check_for_update.h"
#include "updates/install_update.h"
#include "updates/update_texts.h"

namespace krt::updates {
namespace {

// Whether something exists at the marker path; links are followed, so a dangling link does
// not count, and a directory does.
bool pacman_marker_present(const std::filesystem::path& marker) {
  struct stat status {};
  return ::stat(marker.c_str(), &status) == 0;
}

void offer(shell::Shell& shell, const AvailableUpdate& update, const UpdateTaskSettings& settings) {
  // The language is decided once, when the update has been found, for all of its dialogs.
  const UpdateTexts texts = update_texts(base::program_language(), update);
  if (pacman_marker_present(settings.pacman_marker)) {
    shell.show_message_dialog(shell::DialogKind::Information, kDialogTitle, texts.pacman_notice,
                              {});
    return;
  }
  constexpr std::size_t kUpdateButton = 0;
  const auto answer =
      shell.show_message_dialog(shell::DialogKind::Information, kDialogTitle, texts.question,
                                {texts.update_button, texts.later_button});
  // "Later", Escape and closing the dialog all mean no; the offer waits for the next start.
  if (answer != kUpdateButton) {
    return;
  }
  // Success means the restart has been asked for; the process is on its way out.
  if (install_update(shell, update, settings.public_key, settings.download_limits)) {
    return;
  }
  shell.show_message_dialog(shell::DialogKind::Warning, kDialogTitle, texts.failure_notice, {});
}

}  // namespace

void wait_on_monotonic_clock(std::chrono::steady_clock::duration duration) {
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + duration);
}

void update_task(shell::Shell& shell, const server::ChosenServer& chosen,
                 const UpdateTaskSettings& settings) {
  settings.wait(settings.start_delay);
  while (true) {
    // Asked each time, so that a server chosen since the last check is the one asked.
    const auto checked = check_for_update(chosen.origin(), settings.feed_limits);
    if (checked && *checked) {
      offer(shell, **checked, settings);
      return;
    }
    settings.wait(settings.check_interval);
  }
}

void start_update_task(shell::Shell& shell, std::shared_ptr<const server::ChosenServer> chosen,
                       UpdateTaskSettings settings) {
  std::thread([&shell, chosen = std::move(chosen), settings = std::move(settings)] {
    try {
      update_task(shell, *chosen, settings);
    } catch (...) {
      // Background work ends quietly; the next start of the program checks again.
    }
  }).detach();
}

}  // namespace krt::updates
