/*
 * Records the window, event and opener calls made on it and gives back the answers a test has set.
 * One mutex guards the windows, the opener result and the call list, so calls may come from a
 * different thread than the one checking them. emit_event also wakes wait_for_event, which lets a
 * test wait for a delivery.
 */
#include "sign_in/fake_shell.h"

#include <algorithm>

namespace krt::sign_in::testing {

void FakeShell::set_windows(std::vector<std::string> labels) {
  std::scoped_lock lock(m_mutex);
  m_windows = std::move(labels);
}

void FakeShell::set_open_result(std::expected<void, std::string> result) {
  std::scoped_lock lock(m_mutex);
  m_open_result = std::move(result);
}

void FakeShell::clear() {
  std::scoped_lock lock(m_mutex);
  m_windows = {"main"};
  m_open_result = {};
  m_calls.clear();
}

std::vector<ShellCall> FakeShell::calls() const {
  std::scoped_lock lock(m_mutex);
  return m_calls;
}

bool FakeShell::wait_for_event(std::chrono::seconds limit) {
  std::unique_lock lock(m_mutex);
  // The condition searches the recorded calls, so an event emitted before the wait began counts
  // too, and a wake-up without an event goes back to waiting.
  return m_event_emitted.wait_for(lock, limit, [this] {
    return std::ranges::any_of(
        m_calls, [](const ShellCall& call) { return call.operation == "emit_event"; });
  });
}

std::expected<void, std::string> FakeShell::add_grant(shell::Grant) {
  return {};
}

bool FakeShell::has_window(std::string_view label) {
  std::scoped_lock lock(m_mutex);
  return std::ranges::find(m_windows, label) != m_windows.end();
}

std::expected<void, std::string> FakeShell::navigate(std::string_view, std::string_view) {
  return {};
}

void FakeShell::unminimize(std::string_view label) {
  record({"unminimize", std::string(label), "", nullptr});
}

void FakeShell::show_and_focus(std::string_view label) {
  record({"show_and_focus", std::string(label), "", nullptr});
}

void FakeShell::emit_event(std::string_view label, std::string_view event, shell::Json payload) {
  record({"emit_event", std::string(label), std::string(event), std::move(payload)});
  m_event_emitted.notify_all();
}

std::expected<void, std::string> FakeShell::open_with_default_handler(std::string_view uri) {
  record({"open", std::string(uri), "", nullptr});
  // Taken only after record() has released the same mutex, which is not recursive and would
  // otherwise block forever.
  std::scoped_lock lock(m_mutex);
  return m_open_result;
}

void FakeShell::request_restart() {
}

void FakeShell::record(ShellCall call) {
  std::scoped_lock lock(m_mutex);
  m_calls.push_back(std::move(call));
}

}  // namespace krt::sign_in::testing
