#pragma once

#include <vector>

#include "shell/main_window.h"

namespace krt::shell {

// Desktop notifications from pages. The window's notification rule decides per origin: pages
// of an allowed origin show notifications at once, others are refused without a word, and the
// first request of an origin that is to be asked shows a question in the program language
// whose answer is remembered. A click on a notification brings the window forward; the engine
// then runs the page's click handler.
void attach_page_notifications(MainWindow& main_window);

// Hands a web process that is about to start the answers the windows' rules already give for
// the origins of their start pages, so that a page of an allowed origin reads its permission
// as granted from its first script, and a refused one as denied.
void initialize_notification_permissions(WebKitWebContext* context,
                                         const std::vector<const MainWindow*>& windows);

}  // namespace krt::shell
