#pragma once

#include "shell/main_window.h"

namespace krt::shell {

// What a reader expects of an app window beyond the page: zoom (remembered per origin), find in
// page, print, reload, back and forward, full screen, the recent documents and a context menu
// without new windows.
// Keys act only when the page did not handle them itself; the mouse's back and forward buttons
// and Ctrl with the scroll wheel act at once, as in a browser.
// The window's keys, connected once.
void attach_page_shortcuts(MainWindow& main_window);
// The mouse, the context menu and the page's notifications, for each web view the window gets.
void attach_view_shortcuts(MainWindow& main_window);

}  // namespace krt::shell
