#pragma once

#include <memory>

#include "lib/window_state_file.h"

namespace krt::shell {
class AppShell;
}

// The window-state keeper: remembers every window's size, position and modes across runs.
namespace krt::app {

// Reads the saved state now, restores it on each window the shell creates, follows the
// windows while they live and saves the state once when the event loop has ended. The
// keeper lives as long as the hooks the shell keeps for it.
void install_window_state_keeper(shell::AppShell& shell);

}  // namespace krt::app
