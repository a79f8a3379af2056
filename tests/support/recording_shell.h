#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "shell/api/shell_api.h"

namespace krt::testing {

// A shell without a display: it records what the program asked of the desktop and the
// window, and can be told to fail. Everything behind the shell interface stays real.
class RecordingShell : public shell::Shell {
 public:
  struct Event {
    std::string window, event;
    shell::Json payload;
  };

  std::expected<void, std::string> add_grant(shell::Grant grant) override {
    std::lock_guard lock(m_mutex);
    if (!grant_error.empty()) {
      return std::unexpected(grant_error);
    }
    grants.push_back(std::move(grant));
    return {};
  }
  bool has_window(std::string_view label) override { return label == "main" && window_exists; }
  std::expected<void, std::string> navigate(std::string_view label,
                                            std::string_view url) override {
    std::lock_guard lock(m_mutex);
    if (!navigate_error.empty()) {
      return std::unexpected(navigate_error);
    }
    navigations.emplace_back(std::string(label) + " " + std::string(url));
    return {};
  }
  void unminimize(std::string_view label) override {
    std::lock_guard lock(m_mutex);
    window_requests.emplace_back("unminimize " + std::string(label));
  }
  void show_and_focus(std::string_view label) override {
    std::lock_guard lock(m_mutex);
    window_requests.emplace_back("show_and_focus " + std::string(label));
  }
  void emit_event(std::string_view label, std::string_view event, shell::Json payload) override {
    std::lock_guard lock(m_mutex);
    events.push_back({std::string(label), std::string(event), std::move(payload)});
  }
  std::expected<void, std::string> open_with_default_handler(std::string_view uri) override {
    std::lock_guard lock(m_mutex);
    opened.emplace_back(uri);
    if (!opener_error.empty()) {
      return std::unexpected(opener_error);
    }
    return {};
  }
  void request_restart() override {
    std::lock_guard lock(m_mutex);
    restarts++;
  }

  bool window_exists = true;
  std::string grant_error, navigate_error, opener_error;
  std::vector<shell::Grant> grants;
  std::vector<std::string> navigations, window_requests, opened;
  std::vector<Event> events;
  int restarts = 0;

 private:
  std::mutex m_mutex;
};

}  // namespace krt::testing
