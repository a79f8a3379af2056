#pragma once

#include <webkit2/webkit2.h>

#include "shell/main_window.h"

namespace krt::shell {

// Tells the window's `on_address_shown` each address its page comes to show.
void follow_page_address(MainWindow& main_window);

// The part of the response policy that concerns the window's first web page: a 404 or 410
// answer gives way to `url_when_gone`. Returns whether the decision was taken.
bool decide_first_answer(WebKitResponsePolicyDecision* decision, MainWindow& main_window);

}  // namespace krt::shell
