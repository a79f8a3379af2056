#include "window_state/remembered_windows.h"

#include <utility>

#include "window_state/window_state_rules.h"

namespace krt::window_state {

RememberedWindows::RememberedWindows(WindowStateTable table) : m_table(std::move(table)) {
}

std::optional<shell::WindowPlacement> RememberedWindows::place(
    std::string_view label, const std::optional<LiveWindow>& now,
    std::span<const ScreenRect> monitors) {
  std::lock_guard lock(m_table_mutex);
  const auto found = m_table.find(label);
  if (found != m_table.end() && !is_default_record(found->second)) {
    m_position_filled_screen.insert_or_assign(std::string(label),
                                              found->second.maximized || found->second.fullscreen);
    return placement_of(found->second, monitors);
  }
  WindowStateRecord& record = m_table[std::string(label)];
  if (now) {
    record_current_state(record, *now);
  }
  m_position_filled_screen.insert_or_assign(std::string(label),
                                            record.maximized || record.fullscreen);
  return std::nullopt;
}

// Whether the window stands as the placement put it (or as it was first seen): in the saved
// mode, and in the normal state where and as large as saved. Where a window that fills the
// screen stands is the window manager's choice. From then on a move is the user's, however
// soon it follows.
bool RememberedWindows::at_placed_spot(std::string_view label, const LiveWindow& live) {
  std::lock_guard lock(m_table_mutex);
  const auto found = m_table.find(label);
  if (found == m_table.end()) {
    return false;
  }
  const WindowStateRecord& record = found->second;
  if (live.minimized || live.maximized != record.maximized ||
      live.fullscreen != record.fullscreen) {
    return false;
  }
  return record.maximized || record.fullscreen ||
         (record.x == live.x && record.y == live.y && record.width == live.width &&
          record.height == live.height);
}

void RememberedWindows::came_to_rest(std::string_view label, const LiveWindow& live,
                                     bool after_placing) {
  std::lock_guard lock(m_table_mutex);
  const auto found = m_table.find(label);
  if (found != m_table.end()) {
    follow_rest(found->second, m_position_filled_screen[std::string(label)], live, after_placing);
  }
}

void RememberedWindows::close_requested(std::string_view label, const LiveWindow& live) {
  std::lock_guard lock(m_table_mutex);
  update_record_from_window(m_table[std::string(label)], live);
}

void RememberedWindows::program_ending(
    const std::map<std::string, LiveWindow, std::less<>>& windows) {
  std::lock_guard lock(m_table_mutex);
  for (auto& [label, record] : m_table) {
    if (const auto found = windows.find(label); found != windows.end()) {
      update_record_from_window(record, found->second);
    }
  }
  // A state that cannot be saved is lost; the old file stays and nobody is told.
  static_cast<void>(save_window_state(m_table));
}

}  // namespace krt::window_state
