#pragma once

#include <expected>
#include <string>

#include "shell/app_shell.h"

namespace krt::app {

// The start-up step, run once on the UI thread when the event loop is ready: connects the
// main window to the stored server.
std::expected<void, std::string> set_up_app(shell::AppShell& shell);

}  // namespace krt::app
