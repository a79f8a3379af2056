#include "shell/startup_notification.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include "shell/window_startup_id.h"

namespace krt::shell {

void complete_startup_notification() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) {
    return;
  }
  gdk_notify_startup_complete();
  // The message goes out through the display connection's buffer; the process ends right
  // after this and must not take it along unsent.
  gdk_display_flush(display);
}

void use_startup_id(GtkWindow* window, const std::string& startup_id) {
  if (window == nullptr || startup_id.empty()) {
    return;
  }
  gtk_window_set_startup_id(window, startup_id.c_str());
}

}  // namespace krt::shell
