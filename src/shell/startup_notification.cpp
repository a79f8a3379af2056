#include "shell/startup_notification.h"

#include <gdk/gdk.h>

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

}  // namespace krt::shell
