#pragma once

#include <string_view>

#include "shell/api/shell_api.h"

namespace krt::app {

// A page of the main window asked for another window: web and mail addresses go to the
// desktop's default handler, everything else is dropped, and the window is always refused.
// The opener's failures are ignored.
void handle_new_window_request(shell::Shell& shell, std::string_view requested_address);

}  // namespace krt::app
