#pragma once

#include <functional>

// The UI thread owns GTK, the window and the web view; other threads hand it work here.
namespace krt::shell {

// Runs `work` on the UI thread: at once when called there, otherwise queued to the default
// main context. Exceptions never leave `work` into GLib.
void run_on_ui(std::function<void()> work);

// Runs `work` on a thread of a small fixed pool that lives as long as the process.
void run_on_worker(std::function<void()> work);

}  // namespace krt::shell
