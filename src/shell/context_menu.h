#pragma once

#include "shell/main_window.h"

namespace krt::shell {

// Builds the page's context menu from what a reader uses: copy, cut, paste, select all and
// spelling suggestions; on a link "Open link in browser" and "Copy link address"; on an image
// "Copy image" and, for an http, https, data or blob address, "Save image" (saved like every
// download); back, forward and reload. Nothing opens a new window, and the web inspector is
// offered only in windows that allow it.
void attach_context_menu(MainWindow& main_window);

}  // namespace krt::shell
