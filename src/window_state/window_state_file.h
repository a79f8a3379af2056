#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "shell/api/shell_api.h"

// The remembered geometry of the program's windows and the file that keeps it between runs.
// Nothing here touches the windowing toolkit, so the format and the rules can be tested alone.
namespace krt::window_state {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

// What is remembered of one window. Sizes and positions are physical pixels; the position is
// the window's outer top-left corner (frame included), the size its inner size.
struct WindowStateRecord {
  std::uint32_t width = 0;  // as last seen while neither maximized nor minimized
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;  // the position before the last move, so before maximizing
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowStateRecord&) const = default;
};

// Window label to record.
using WindowStateTable = std::map<std::string, WindowStateRecord, std::less<>>;

// A record equal to the default one holds no saved state.
bool is_default_record(const WindowStateRecord& record);

// The file's form: a two-space indented JSON object of label to record, the record's members
// in the order of the struct above, no line break after the last brace.
std::string write_window_state(const WindowStateTable& table);

// Reads the file's text. A record that lacks one of its ten members or holds one of the
// wrong type makes the whole text unusable; the error says which and why. Other members are
// ignored.
std::expected<WindowStateTable, std::string> read_window_state(std::string_view text);

// `.window-state.json` in the per-user configuration directory of the program.
std::expected<std::filesystem::path, std::string> window_state_path();

// The saved table, or an empty one when the file is missing, unreadable or invalid.
WindowStateTable load_window_state();

// Replaces the file with `table`, creating the configuration directory when it is missing.
// Readers see either the old or the new file, never a part of one.
std::expected<void, std::string> save_window_state(const WindowStateTable& table);

using shell::ScreenRect;

// Whether one of the four corners of the record's rectangle (at `x`, `y`, of `width` by
// `height`) lies on one of the monitors. When none does, the saved position would put the
// window where nobody sees it, and the window system's own placement is kept.
bool any_corner_on_monitor(const WindowStateRecord& record, std::span<const ScreenRect> monitors);

}  // namespace krt::window_state
