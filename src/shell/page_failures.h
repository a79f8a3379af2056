#pragma once

#include <webkit2/webkit2.h>

#include <chrono>

#include "shell/main_window.h"

namespace krt::shell {

// After this many abnormal ends of the web process within kWebProcessEndSpan, the failure
// page says why once and nothing more is loaded by itself, so a web process that cannot
// start (a sandbox that fails, say) does not restart forever.
inline constexpr std::size_t kWebProcessEndLimit = 3;
inline constexpr std::chrono::seconds kWebProcessEndSpan{60};

// Connects the handlers that put the failure page in place of a page that cannot be shown:
// load failures (network, TLS), error answers with an empty body, abnormal ends of the web
// process; and that load the failed page again when the desktop reports the network back.
// Without a failure page only the clean-up when the window goes is connected. Must be
// called before anything else connects to the window's destroy signal.
void watch_page_failures(MainWindow& main_window);
// The same for the window's web view, each time it gets one.
void watch_view_failures(MainWindow& main_window);
// The window's web view is about to go: what is under way for its pages is cancelled, and what
// the window knew about their failures is forgotten.
void end_view_failures(MainWindow& main_window);

// The part of the response policy that concerns failures: an error answer for the window's
// page of a type the view cannot show would be taken for a download, so it gets the failure
// page. Returns whether the decision was taken.
bool decide_error_response(WebKitResponsePolicyDecision* decision, MainWindow& main_window);

}  // namespace krt::shell
