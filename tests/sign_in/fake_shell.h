#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/api/shell_api.h"

namespace krt::sign_in::testing {

// One request the code under test made of the desktop.
struct ShellCall {
  std::string operation;  // "unminimize", "show_and_focus", "emit_event", "open"
  std::string target;     // the window label, or the URL given to the opener
  std::string event;      // emit_event only
  shell::Json payload;    // emit_event only

  bool operator==(const ShellCall&) const = default;
};

// Stands in for the desktop: records window, event and opener requests from any thread.
// Everything the sign-in code does besides talking to the desktop runs for real.
class FakeShell : public shell::Shell {
 public:
  // Which windows exist; "main" by default.
  void set_windows(std::vector<std::string> labels);
  // What the opener answers; success by default.
  void set_open_result(std::expected<void, std::string> result);
  void clear();

  std::vector<ShellCall> calls() const;
  // Waits until an event was emitted or `limit` passed; true when one was.
  bool wait_for_event(std::chrono::seconds limit);

  std::expected<void, std::string> add_grant(shell::Grant grant) override;
  bool has_window(std::string_view label) override;
  std::expected<void, std::string> navigate(std::string_view label, std::string_view url) override;
  void unminimize(std::string_view label) override;
  void show_and_focus(std::string_view label) override;
  void emit_event(std::string_view label, std::string_view event, shell::Json payload) override;
  std::expected<void, std::string> open_with_default_handler(std::string_view uri) override;
  void request_restart() override;

 private:
  void record(ShellCall call);

  mutable std::mutex m_mutex;
  std::condition_variable m_event_emitted;
  std::vector<std::string> m_windows{"main"};
  std::expected<void, std::string> m_open_result;
  std::vector<ShellCall> m_calls;
};

}  // namespace krt::sign_in::testing
