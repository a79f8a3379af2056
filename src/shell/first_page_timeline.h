#pragma once

#include <webkit2/webkit2.h>

#include "shell/main_window.h"

// The start-up timeline's moments that the toolkit and the engine report: the web process
// launched, the window on the screen, the first page asked for and answered. Watched only
// while a timeline is kept (see base/startup_timeline.h).
namespace krt::shell {

// Notes "web-process" when `context` first launches a web process.
void note_web_process_launch(WebKitWebContext* context);

// Notes "window" when the window is first mapped, and "request", "response" and "loaded" as
// its first page is asked for, answered and loaded.
void note_first_page(MainWindow& main_window);

}  // namespace krt::shell
