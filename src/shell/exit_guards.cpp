#include "shell/exit_guards.h"

#include <gtk/gtk.h>

#include <utility>

#include "base/ui_thread.h"

namespace krt::shell {
namespace {

class HeldExit final : public ExitGuard {
 public:
  explicit HeldExit(std::shared_ptr<ExitGuards> guards) : m_guards(std::move(guards)) {}
  HeldExit(const HeldExit&) = delete;
  HeldExit& operator=(const HeldExit&) = delete;
  ~HeldExit() override { m_guards->release(); }

 private:
  std::shared_ptr<ExitGuards> m_guards;
};

// The notice while the program waits for its guards: a message without buttons that stays
// until the wait is over.
GtkWidget* show_exit_notice(const std::string& notice) {
  GtkWidget* window = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_NONE, "%s", notice.c_str());
  gtk_window_set_title(GTK_WINDOW(window), "KRT");
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_true), nullptr);
  gtk_widget_show(window);
  return window;
}

}  // namespace

bool ExitGuards::take(std::string notice) {
  std::lock_guard lock(m_mutex);
  if (m_closed) {
    return false;
  }
  ++m_count;
  m_notice = std::move(notice);
  return true;
}

void ExitGuards::release() {
  std::lock_guard lock(m_mutex);
  --m_count;
  if (m_count == 0 && m_waiting) {
    // The waiting loop runs on the UI thread, and is ended there. It may have ended already
    // for another reason and found no guard left, with nothing running to be ended.
    base::run_on_ui([] {
      if (gtk_main_level() > 0) {
        gtk_main_quit();
      }
    });
  }
}

bool ExitGuards::close() {
  std::lock_guard lock(m_mutex);
  m_closed = m_count == 0;
  m_waiting = !m_closed;
  return m_closed;
}

std::string ExitGuards::notice() {
  std::lock_guard lock(m_mutex);
  return m_notice;
}

std::unique_ptr<ExitGuard> hold_exit(const std::shared_ptr<ExitGuards>& guards,
                                     std::string notice) {
  if (!guards->take(std::move(notice))) {
    return nullptr;
  }
  return std::make_unique<HeldExit>(guards);
}

void wait_until_released(ExitGuards& guards, ExitNotice notice) {
  GtkWidget* shown = notice == ExitNotice::kShown ? show_exit_notice(guards.notice()) : nullptr;
  do {
    gtk_main();
  } while (!guards.close());
  if (shown != nullptr) {
    gtk_widget_destroy(shown);
  }
}

}  // namespace krt::shell
