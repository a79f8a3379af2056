#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/api/shell_api.h"
#include "window_state/window_state_file.h"

// Remembers every window's size, position and modes across runs.
namespace krt::window_state {

// Starts from a saved table, places each window as saved, follows the windows while they live
// and saves the table once when the program ends.
class RememberedWindows final : public shell::WindowStateKeeper {
 public:
  explicit RememberedWindows(WindowStateTable table);

  std::optional<shell::WindowPlacement> place(std::string_view label,
                                              const std::optional<shell::LiveWindow>& now,
                                              std::span<const shell::ScreenRect> monitors) override;
  bool at_placed_spot(std::string_view label, const shell::LiveWindow& live) override;
  void came_to_rest(std::string_view label, const shell::LiveWindow& live,
                    bool after_placing) override;
  void close_requested(std::string_view label, const shell::LiveWindow& live) override;
  void program_ending(
      const std::map<std::string, shell::LiveWindow, std::less<>>& windows) override;

 private:
  std::mutex m_table_mutex;
  WindowStateTable m_table;
  // Per label: whether the recorded x and y were taken while the window filled the screen
  // (maximized or full-screen).
  std::map<std::string, bool, std::less<>> m_position_filled_screen;
};

}  // namespace krt::window_state
