#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "shell/main_window.h"

// The start-up timeline's moments that the toolkit and the engine report: the web process
// launched, the window on the screen, the first page asked for and answered. Watched only
// while a timeline is kept (see base/startup_timeline.h). Beside them, the end of the first
// page's load, which work of the program waits for whether a timeline is kept or not.
namespace krt::shell {

// Notes "web-process" when `context` first launches a web process.
void note_web_process_launch(WebKitWebContext* context);

// Notes "window" when the window is first mapped, and "request", "response" and "loaded" as
// its first page is asked for, answered and loaded.
void note_first_page(MainWindow& main_window);

// Runs `loaded` once, when `view` next finishes a load (loaded or failed), then lets go of it.
// Exceptions never leave `loaded` into GLib.
void watch_first_load(WebKitWebView* view, std::function<void()> loaded);

}  // namespace krt::shell
