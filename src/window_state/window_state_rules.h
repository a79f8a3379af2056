#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "shell/api/shell_api.h"
#include "window_state/window_state_file.h"

// How the remembered state follows a window: what is taken from it, when, and where a restore
// puts it. The window system is asked elsewhere; these rules only see its answers.
namespace krt::window_state {

using shell::LiveWindow;

// Where a restore moves the window's outer corner: the position before maximizing for a
// maximized record, else the saved position; nothing when no corner of the saved rectangle
// lies on one of the monitors.
std::optional<std::pair<std::int32_t, std::int32_t>> restore_position(
    const WindowStateRecord& record, std::span<const ScreenRect> monitors);

// How a window with a saved record is put when it is created: as saved, at restore_position.
shell::WindowPlacement placement_of(const WindowStateRecord& record,
                                    std::span<const ScreenRect> monitors);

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

}  // namespace krt::window_state
