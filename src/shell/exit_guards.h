#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "shell/api/shell_api.h"

namespace krt::shell {

// The guards that keep the program from ending, counted. Once the event loop has ended, the
// shell waits in a loop of its own until the count is zero; a guard that ends then wakes it.
// Shared by the shell and the guards, which may end on other threads after the loop has ended.
class ExitGuards {
 public:
  // A new guard, or false when the program has already gone past the point of waiting.
  bool take(std::string notice);
  void release();
  // True, and no guard is taken any more, when none is held; otherwise the next release of
  // the last guard ends the loop that waits.
  bool close();
  std::string notice();

 private:
  std::mutex m_mutex;
  int m_count = 0;
  bool m_waiting = false;
  bool m_closed = false;
  std::string m_notice;  // the latest guard's
};

// A guard that holds the end of the program until it is destroyed, or null when the program
// is already past the point of waiting.
std::unique_ptr<ExitGuard> hold_exit(const std::shared_ptr<ExitGuards>& guards, std::string notice);

// Whether the user is told why the program is still there while it waits for its guards.
enum class ExitNotice { kShown, kSilent };

// For a close() that found guards held (UI thread, after the event loop ended): runs the loop
// again until the last guard is released, with the latest guard's notice on screen when asked
// for.
void wait_until_released(ExitGuards& guards, ExitNotice notice);

}  // namespace krt::shell
