#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "lib/window_state_file.h"

// How the remembered state follows a window: what is taken from it, when, and where a restore
// puts it. The window system is asked elsewhere; these rules only see its answers.
namespace krt::app {

// What the window system says about a window at one moment, in physical pixels.
struct LiveWindow {
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool visible = true;
  std::uint32_t width = 0;  // inner size
  std::uint32_t height = 0;
  std::int32_t x = 0;  // outer top-left corner
  std::int32_t y = 0;
};

// Logical pixels (what the toolkit speaks) and physical ones (what is saved), at an integer
// scale of 1 or more. Results that do not fit are clamped; positions round towards the
// top-left, sizes down but never below 1, since no window is 0 pixels wide.
std::int32_t to_physical_position(int logical, int scale);
std::uint32_t to_physical_size(int logical, int scale);
int to_logical_position(std::int32_t physical, int scale);
int to_logical_size(std::uint32_t physical, int scale);

// Where a restore moves the window's outer corner: the position before maximizing for a
// maximized record, else the saved position; nothing when no corner of the saved rectangle
// lies on one of the monitors.
std::optional<std::pair<std::int32_t, std::int32_t>> restore_position(
    const WindowStateRecord& record, std::span<const ScreenRect> monitors);

// A window without saved state: everything is taken as it is now (the size only when both
// sides are above 0), `prev_x` and `prev_y` stay.
void record_current_state(WindowStateRecord& record, const LiveWindow& live);

// A close request, or the exit: the modes are taken as they are; size and position only
// while the window is neither maximized nor minimized, since those say nothing about where
// the user wants it.
void update_record_from_window(WindowStateRecord& record, const LiveWindow& live);

// Follows a window that has come to rest after being moved. `position_filled_screen` says
// whether the record's position was taken while the window was maximized or full-screen and
// is updated. `after_restore` marks the first rest after the window was created, which is
// where the restore or the window manager put it: that is taken as the position without
// touching `prev_x` and `prev_y`. A minimized window, or one that has not moved, changes
// nothing. Returns whether the record changed.
bool follow_move(WindowStateRecord& record, bool& position_filled_screen, const LiveWindow& live,
                 bool after_restore);

// Follows a window that has come to rest after configure events (moves, resizes, mode
// changes): follow_move, and the inner size while the window is neither maximized, minimized
// nor full-screen. Returns whether the record changed.
bool follow_rest(WindowStateRecord& record, bool& position_filled_screen, const LiveWindow& live,
                 bool after_restore);

}  // namespace krt::app
