/*
 * Keeps one entry for each window label, made by its first input or page load. Inputs and page
 * loads write to the entry, and take spends what it holds. The clock is read before the mutex is
 * locked, so a clock passed in never runs under the lock.
 */
#include "shell/user_activation.h"

namespace krt::shell {

UserActivations::UserActivations(Clock clock) : m_clock(std::move(clock)) {
}

void UserActivations::note_input(std::string_view window) {
  const auto now = m_clock();
  std::lock_guard lock(m_mutex);
  auto found = m_windows.find(window);
  if (found == m_windows.end()) {
    found = m_windows.emplace(std::string(window), Window{}).first;
  }
  found->second.input = now;
}

void UserActivations::note_page_load(std::string_view window) {
  std::lock_guard lock(m_mutex);
  auto found = m_windows.find(window);
  if (found == m_windows.end()) {
    found = m_windows.emplace(std::string(window), Window{}).first;
  }
  // Replaces the whole entry, so an input made to the old page cannot serve the new one.
  found->second = Window{.input = std::nullopt, .sign_in_at_load = true};
}

void UserActivations::forget(std::string_view window) {
  std::lock_guard lock(m_mutex);
  if (const auto found = m_windows.find(window); found != m_windows.end()) {
    m_windows.erase(found);
  }
}

bool UserActivations::take(std::string_view window, ActivationUse use) {
  const auto now = m_clock();
  std::lock_guard lock(m_mutex);
  const auto found = m_windows.find(window);
  if (found == m_windows.end()) {
    return false;
  }
  Window& state = found->second;
  // The sign-in allowance goes first and leaves a recent input for another opening.
  if (use == ActivationUse::SignIn && state.sign_in_at_load) {
    state.sign_in_at_load = false;
    return true;
  }
  // An input at 10 s still counts at 15 s, but not at 16 s.
  const bool recent = state.input && now - *state.input <= kInputLifetime;
  state.input.reset();
  return recent;
}

}  // namespace krt::shell
