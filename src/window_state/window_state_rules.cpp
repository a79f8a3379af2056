#include "window_state/window_state_rules.h"

#include <algorithm>
#include <limits>

namespace krt::window_state {

std::optional<std::pair<std::int32_t, std::int32_t>> restore_position(
    const WindowStateRecord& record, std::span<const ScreenRect> monitors) {
  if (!any_corner_on_monitor(record, monitors)) {
    return std::nullopt;
  }
  // Maximizing moved the window; where it stood before is where unmaximizing should bring
  // it back to.
  if (record.maximized) {
    return std::pair{record.prev_x, record.prev_y};
  }
  return std::pair{record.x, record.y};
}

shell::WindowPlacement placement_of(const WindowStateRecord& record,
                                    std::span<const ScreenRect> monitors) {
  return {
      .decorated = record.decorated,
      .position = restore_position(record, monitors),
      .width = record.width,
      .height = record.height,
      .maximized = record.maximized,
      .fullscreen = record.fullscreen,
      .visible = record.visible,
  };
}

void record_current_state(WindowStateRecord& record, const LiveWindow& live) {
  if (live.width > 0 && live.height > 0) {
    record.width = live.width;
    record.height = live.height;
  }
  record.x = live.x;
  record.y = live.y;
  record.maximized = live.maximized;
  record.visible = live.visible;
  record.decorated = live.decorated;
  record.fullscreen = live.fullscreen;
}

void update_record_from_window(WindowStateRecord& record, const LiveWindow& live) {
  record.maximized = live.maximized;
  record.fullscreen = live.fullscreen;
  record.decorated = live.decorated;
  record.visible = live.visible;
  if (live.maximized || live.minimized) {
    return;
  }
  if (live.width > 0 && live.height > 0) {
    record.width = live.width;
    record.height = live.height;
  }
  record.x = live.x;
  record.y = live.y;
}

bool follow_move(WindowStateRecord& record, bool& position_filled_screen, const LiveWindow& live,
                 bool after_restore) {
  // A configure event also follows a resize or a restack: only a new position is a move.
  if (live.minimized || (record.x == live.x && record.y == live.y)) {
    return false;
  }
  const bool filling_screen = live.maximized || live.fullscreen;
  // A slow window manager maximizes in steps that may each come to rest. Only the first of
  // them leaves the window's own place; the later ones keep that place in prev_x and prev_y,
  // which is where unmaximizing should bring the window back to.
  if (!after_restore && !(filling_screen && position_filled_screen)) {
    record.prev_x = record.x;
    record.prev_y = record.y;
  }
  record.x = live.x;
  record.y = live.y;
  position_filled_screen = filling_screen;
  return true;
}

bool follow_rest(WindowStateRecord& record, bool& position_filled_screen, const LiveWindow& live,
                 bool after_restore) {
  bool changed = follow_move(record, position_filled_screen, live, after_restore);
  // The size the user gave the window is only visible while it is in the normal state; a
  // close while maximized cannot see it any more, so it is taken whenever it can be.
  const bool normal = !live.maximized && !live.minimized && !live.fullscreen;
  if (normal && live.width > 0 && live.height > 0 &&
      (record.width != live.width || record.height != live.height)) {
    record.width = live.width;
    record.height = live.height;
    changed = true;
  }
  return changed;
}

}  // namespace krt::window_state
