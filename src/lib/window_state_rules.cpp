#include "lib/window_state_rules.h"

#include <algorithm>
#include <limits>

namespace krt::app {

std::int32_t to_physical_position(int logical, int scale) {
  const std::int64_t physical = std::int64_t{logical} * scale;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(physical, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t to_physical_size(int logical, int scale) {
  const std::int64_t physical = std::int64_t{logical} * scale;
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(physical, 0, std::numeric_limits<std::uint32_t>::max()));
}

int to_logical_position(std::int32_t physical, int scale) {
  // Division rounds towards zero; left of and above the primary monitor that would be
  // towards the bottom-right.
  const std::int64_t value = physical;
  const std::int64_t quotient = value / scale;
  return static_cast<int>(quotient * scale > value ? quotient - 1 : quotient);
}

int to_logical_size(std::uint32_t physical, int scale) {
  const std::int64_t logical = std::int64_t{physical} / scale;
  return static_cast<int>(std::clamp<std::int64_t>(logical, 1, std::numeric_limits<int>::max()));
}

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

}  // namespace krt::app
