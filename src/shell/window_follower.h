#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "shell/api/shell_api.h"

// The toolkit's side of remembering windows: reads a window's state from the window system,
// puts a new window where the keeper says, and tells the keeper whenever a window has come to
// rest. The keeper sees physical pixels only.
namespace krt::shell {

// Logical pixels (what the toolkit speaks) and physical ones (what is saved), at an integer
// scale of 1 or more. Results that do not fit are clamped; positions round towards the
// top-left, sizes down but never below 1, since no window is 0 pixels wide.
std::int32_t to_physical_position(int logical, int scale);
std::uint32_t to_physical_size(int logical, int scale);
int to_logical_position(std::int32_t physical, int scale);
int to_logical_size(std::uint32_t physical, int scale);

// Follows the program's windows for one keeper. Shared by the followers of its windows, which
// may outlive the shell's own reference; UI thread only.
class WindowFollowing : public std::enable_shared_from_this<WindowFollowing> {
 public:
  explicit WindowFollowing(std::shared_ptr<WindowStateKeeper> keeper);

  // Places a window that has just been created, shows it and follows it until it is
  // destroyed.
  void place_and_follow(const std::string& label, GtkWindow* window);
  // Tells the keeper how the windows that still exist stand, as the program ends.
  void program_ending(const std::map<std::string, GtkWindow*, std::less<>>& windows);

  // The window has come to rest; `after_placing` marks the first rest after it was shown.
  // Returns whether the window could be read.
  bool came_to_rest(const std::string& label, GtkWindow* window, bool after_placing);
  // Whether the window stands where it was placed; false while a placement is being made.
  bool at_placed_spot(const std::string& label, GtkWindow* window);
  void close_requested(const std::string& label, GtkWindow* window);

 private:
  std::shared_ptr<WindowStateKeeper> m_keeper;
  // A placement's own requests must not be taken for moves by the user.
  bool m_placing = false;
};

}  // namespace krt::shell
