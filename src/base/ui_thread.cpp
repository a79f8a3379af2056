#include "base/ui_thread.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace krt::base {
namespace {

std::atomic<bool> ui_work_ended = false;

gboolean run_once(gpointer data) {
  if (ui_work_ended) {
    return G_SOURCE_REMOVE;
  }
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (...) {
    // Work queued from other threads has nobody to report to; it must not unwind into GLib.
  }
  return G_SOURCE_REMOVE;
}

void destroy_work(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

// Worker threads are detached and the pool is never destroyed: the process may end while a
// task still runs, and nothing waits for it.
class WorkerPool {
 public:
  static WorkerPool& instance() {
    static auto* pool = new WorkerPool(2);
    return *pool;
  }

  void submit(std::function<void()> work) {
    {
      std::lock_guard lock(m_mutex);
      m_queue.push_back(std::move(work));
    }
    m_ready.notify_one();
  }

 private:
  explicit WorkerPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      std::thread([this] { serve(); }).detach();
    }
  }

  void serve() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_queue.empty(); });
        work = std::move(m_queue.front());
        m_queue.pop_front();
      }
      try {
        work();
      } catch (...) {
        // A failed background task ends on its own; the pool keeps serving.
      }
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<std::function<void()>> m_queue;
};

}  // namespace

void run_on_ui(std::function<void()> work) {
  if (ui_work_ended) {
    // Deliberately kept: destroying it here could release UI objects on this thread.
    static_cast<void>(new std::function<void()>(std::move(work)));
    return;
  }
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context) != FALSE) {
    auto* queued = new std::function<void()>(std::move(work));
    run_once(queued);
    destroy_work(queued);
    return;
  }
  // Not g_main_context_invoke: while no thread owns the context (before the loop starts, after
  // it ends) that runs the work on the calling thread.
  run_on_ui_later(std::move(work), UiPriority::Default);
}

void run_on_ui_later(std::function<void()> work, UiPriority priority) {
  g_idle_add_full(priority == UiPriority::Default ? G_PRIORITY_DEFAULT : G_PRIORITY_DEFAULT_IDLE,
                  run_once, new std::function<void()>(std::move(work)), destroy_work);
}

UiTimer::~UiTimer() {
  stop();
}

void UiTimer::start(std::chrono::milliseconds delay, std::function<void()> work) {
  stop();
  m_work = std::move(work);
  m_source =
      g_timeout_add(static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0)),
                    &UiTimer::on_due, this);
}

void UiTimer::stop() {
  if (m_source != 0) {
    g_source_remove(m_source);
    m_source = 0;
  }
  m_work = nullptr;
}

int UiTimer::on_due(void* data) {
  auto* timer = static_cast<UiTimer*>(data);
  timer->m_source = 0;
  const auto work = std::move(timer->m_work);
  timer->m_work = nullptr;
  try {
    work();
  } catch (...) {
    // Nobody waits for the work's result; it must not unwind into GLib.
  }
  return G_SOURCE_REMOVE;
}

void start_ui_work() {
  ui_work_ended = false;
}

void end_ui_work() {
  ui_work_ended = true;
}

void run_on_worker(std::function<void()> work) {
  WorkerPool::instance().submit(std::move(work));
}

}  // namespace krt::base
