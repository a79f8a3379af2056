#pragma once

#include <webkit2/webkit2.h>

#include "shell/main_window.h"

namespace krt::shell {

// Saves the downloads pages start where their window's chooser says
// (WindowOptions::download_destination). Connects the one handler of `context` that hands each
// new download the chooser of the view that started it; a download of a view without one keeps
// the engine's own handling.
void choose_download_destinations(WebKitWebContext* context);

// Gives the window's view its chooser of download destinations, when the window has one. The
// view keeps a copy of it until the window goes; a download started before keeps a copy of its
// own, so the answer may come after the window is gone.
void attach_page_downloads(MainWindow& main_window);

}  // namespace krt::shell
