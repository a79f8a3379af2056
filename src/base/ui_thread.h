#pragma once

#include <chrono>
#include <functional>

// The UI thread: the thread that runs the default GLib main context, where the shell keeps GTK,
// the windows and the web views. Other threads hand it work here, and hand work to a small pool
// of workers that keep the disk and the network off it.
namespace krt::base {

// Runs `work` on the UI thread: at once when called there while the event loop runs, otherwise
// queued to the default main context; never on the calling thread of another. Exceptions never
// leave `work` into GLib. Once the event loop has ended, work is neither run nor destroyed: what
// it holds may belong to the UI thread, and the process is about to end.
void run_on_ui(std::function<void()> work);

// How soon queued work runs: with the loop's ordinary work, or once it has nothing else to do.
enum class UiPriority { Default, WhenIdle };

// Queues `work` to the UI thread's event loop, after what is pending there, also when called on
// the UI thread: for handlers that may not start something while the engine is still deciding
// about another, and for work queued before the loop runs. Like run_on_ui, nothing runs once
// the event loop has ended.
void run_on_ui_later(std::function<void()> work, UiPriority priority = UiPriority::WhenIdle);

// A delay on the UI thread, used there only: `start` runs `work` once `delay` has passed, in
// place of work started before and not yet run; `stop`, and the end of the timer, drop it.
// Exceptions never leave `work` into GLib. `work` may start the timer again.
class UiTimer {
 public:
  UiTimer() = default;
  UiTimer(const UiTimer&) = delete;
  UiTimer& operator=(const UiTimer&) = delete;
  ~UiTimer();

  void start(std::chrono::milliseconds delay, std::function<void()> work);
  void stop();
  bool pending() const { return m_source != 0; }

 private:
  static int on_due(void* data);

  unsigned m_source = 0;
  std::function<void()> m_work;
};

// Marks the start of the event loop: work runs (again, after an earlier loop in the same process
// ended).
void start_ui_work();

// Marks the end of the event loop: from here on run_on_ui runs nothing, including work queued
// earlier that a later iteration of the main context would dispatch.
void end_ui_work();

// Runs `work` on a thread of a small fixed pool that lives as long as the process.
void run_on_worker(std::function<void()> work);

}  // namespace krt::base
