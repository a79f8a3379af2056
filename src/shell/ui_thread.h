#pragma once

#include <functional>

// The UI thread owns GTK, the window and the web view; other threads hand it work here.
namespace krt::shell {

// Runs `work` on the UI thread: at once when called there while the event loop runs, otherwise
// queued to the default main context; never on the calling thread of another. Exceptions never
// leave `work` into GLib. Once the event loop has ended, work is neither run nor destroyed: what
// it holds may belong to the UI thread, and the process is about to end.
void run_on_ui(std::function<void()> work);

// Marks the start of the event loop: work runs (again, after an earlier loop in the same process
// ended).
void start_ui_work();

// Marks the end of the event loop: from here on run_on_ui runs nothing, including work queued
// earlier that a later iteration of the main context would dispatch.
void end_ui_work();

// Runs `work` on a thread of a small fixed pool that lives as long as the process.
void run_on_worker(std::function<void()> work);

}  // namespace krt::shell
