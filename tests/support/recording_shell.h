#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/api/shell_api.h"

namespace krt::testing {

// One request the code under test made of the shell, in the order it was made.
//
//   operation         target        event       payload                     detail
//   "add_grant"       -             -           -                           grant identifier
//   "navigate"        window label  -           -                           URL
//   "open_session"    window label  -           {"data", "cache",           URL
//                                                "whenGone"}
//   "unminimize"      window label  -           -                           -
//   "show_and_focus"  window label  -           -                           -
//   "emit_event"      window label  event name  the payload                 -
//   "open"            -             -           -                           URL
//   "activation"      window label  -           -                           "open outside" or
//                                                                           "sign in"
//   "first_page"      -             -           -                           -
//   "restart"         -             -           -                           -
//   "trust_cert"      -             -           the PEM text                host
//   "hold_exit"       -             -           -                           the notice
//   "release_exit"    -             -           -                           -
//   "dialog"          -             -           {"kind", "title",           -
//                                                "message", "buttons"}
//
// "hold_exit" is recorded whether or not the guard is given, "release_exit" when a
// given guard ends; "first_page" when a caller asks to hear of the first page's load; "activation"
// whatever take_user_activation answers. A "-" is an empty string, or null for the payload.
// `target` is always a window label, so requests that address no window leave it empty. The
// dialog's kind is written "information" or "warning". Queries (has_window) are not requests and
// are not recorded.
struct ShellCall {
  std::string operation;
  std::string target;
  std::string event;
  base::OrderedJson payload;
  std::string detail;

  bool operator==(const ShellCall&) const = default;
};

// Shows a call in GoogleTest's failure messages.
void PrintTo(const ShellCall& call, std::ostream* out);

// The record of each operation, for building expected logs.
ShellCall grant_call(std::string identifier);
ShellCall navigate_call(std::string label, std::string url);
ShellCall session_call(std::string label, const shell::WebSession& session, std::string url,
                       std::string url_when_gone = {});
ShellCall window_call(std::string operation, std::string label);  // unminimize, show_and_focus
ShellCall event_call(std::string label, std::string event, base::OrderedJson payload);
ShellCall open_call(std::string url);
ShellCall activation_call(std::string label, shell::ActivationUse use);
ShellCall first_page_call();
ShellCall restart_call();
ShellCall trust_certificate_call(std::string host, std::string pem);
ShellCall hold_exit_call(std::string notice);
ShellCall release_exit_call();
ShellCall dialog_call(shell::DialogKind kind, std::string title, std::string message,
                      std::vector<std::string> buttons);

// A shell without a display. It records every request from any thread and answers as it was
// told; everything behind the shell interface stays real. Every request is recorded whatever
// the answer, so a test sees what was attempted as well as what succeeded.
class RecordingShell : public shell::Shell {
 public:
  // Which windows exist; "main" by default.
  void set_windows(std::vector<std::string> labels);
  // What add_grant answers; success by default. Grants it refuses are not kept in grants().
  void set_grant_result(std::expected<void, std::string> result);
  // What navigate answers; success by default.
  void set_navigate_result(std::expected<void, std::string> result);
  // What open_with_default_handler answers; success by default.
  void set_open_result(std::expected<void, std::string> result);
  // What take_user_activation answers; yes by default, as for a page the user just clicked.
  void set_user_activation(bool granted);
  // Whether hold_exit refuses its guard, as when the program is already ending; no by default.
  void set_exit_refused(bool refused);
  // Queues the answer of the next message dialog not yet answered. A dialog with no queued
  // answer returns nothing, as if the user closed it.
  void queue_dialog_answer(std::optional<std::size_t> answer);
  // The main window's first page has finished loading: what waits for it runs now, on the
  // calling thread, and what asks later runs at once.
  void finish_first_page();
  // Forgets every request and returns all answers and windows to their defaults (the first
  // page not loaded, nobody waiting for it).
  void clear();

  std::vector<ShellCall> calls() const;
  // The calls whose operation is `operation`, in order.
  std::vector<ShellCall> calls_of(std::string_view operation) const;
  // The grants add_grant accepted and that hold now (a grant with a role replaces the earlier
  // ones of its role), in order.
  std::vector<shell::Grant> grants() const;

  // Waits until a request with this operation was recorded or `limit` passed; true when one
  // was. For code under test that asks from threads of its own.
  bool wait_for_call(std::string_view operation, std::chrono::seconds limit);
  bool wait_for_event(std::chrono::seconds limit);

  std::expected<void, std::string> add_grant(shell::Grant grant) override;
  bool has_window(std::string_view label) override;
  std::expected<void, std::string> navigate(std::string_view label, std::string_view url) override;
  // Answers as navigate does.
  std::expected<void, std::string> open_session(std::string_view label, shell::WebSession session,
                                                std::string_view url,
                                                std::string_view url_when_gone) override;
  void unminimize(std::string_view label) override;
  void show_and_focus(std::string_view label) override;
  void emit_event(std::string_view label, std::string_view event,
                  base::OrderedJson payload) override;
  std::expected<void, std::string> open_with_default_handler(std::string_view uri) override;
  bool take_user_activation(std::string_view window_label, shell::ActivationUse use) override;
  void when_first_page_loaded(std::function<void()> then) override;
  void request_restart() override;
  std::expected<void, std::string> trust_certificate(std::string_view host,
                                                     std::string_view certificate_pem) override;
  std::unique_ptr<shell::ExitGuard> hold_exit(std::string notice) override;
  std::optional<std::size_t> show_message_dialog(shell::DialogKind kind, std::string_view title,
                                                 std::string_view message,
                                                 std::vector<std::string> buttons) override;

 private:
  // Appends to the log and wakes the waiters; the caller holds m_mutex.
  void record_locked(ShellCall call);

  mutable std::mutex m_mutex;
  std::condition_variable m_recorded;
  std::vector<std::string> m_windows{"main"};
  std::expected<void, std::string> m_grant_result;
  std::expected<void, std::string> m_navigate_result;
  std::expected<void, std::string> m_open_result;
  bool m_user_activation = true;
  bool m_exit_refused = false;
  std::deque<std::optional<std::size_t>> m_dialog_answers;
  bool m_first_page_loaded = false;
  std::vector<std::function<void()>> m_first_page_waiters;
  std::vector<ShellCall> m_calls;
  std::vector<shell::Grant> m_grants;
};

}  // namespace krt::testing
