#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/api/shell_api.h"

namespace krt::shell {

// Decides, window by window, whether a page may open something outside the program, by the
// rule a browser applies to popups: only right after an input of the user to the page, and
// one opening for each input. Page scripts cannot make such inputs; the shell notes the ones
// the window system delivered. A page load starts afresh: the new page has had no input, but
// may start one sign-in without one. Any thread.
class UserActivations {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // How long after an input a page may still use it.
  static constexpr std::chrono::seconds kInputLifetime{5};

  // `clock` must be monotonic.
  explicit UserActivations(Clock clock = std::chrono::steady_clock::now);

  // The user pressed a mouse button or a key in the window's page, or touched it. An input
  // not yet used is replaced: inputs do not add up.
  void note_input(std::string_view window);
  // A new page committed in the window.
  void note_page_load(std::string_view window);
  // The window is gone; a later window of the same label starts with nothing.
  void forget(std::string_view window);

  // Whether the window's page may open something for `use` now; yes uses up what allowed it.
  bool take(std::string_view window, ActivationUse use);

 private:
  struct Window {
    // The input no opening has used yet.
    std::optional<std::chrono::steady_clock::time_point> input;
    // The page may still start its one sign-in without an input.
    bool sign_in_at_load = false;
  };

  Clock m_clock;
  std::mutex m_mutex;
  std::map<std::string, Window, std::less<>> m_windows;
};

}  // namespace krt::shell
