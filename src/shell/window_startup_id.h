#pragma once

#include <gtk/gtk.h>

#include <string>

namespace krt::shell {

// Gives `window` the startup id (X11) or activation token (Wayland) that a launcher handed a
// later launch, which passed it on: the window then ends that launch's startup notification
// and may take the focus as the launcher allowed. Call on the UI thread before presenting the
// window. Made in startup_notification.cpp, with the rest of the startup notification.
void use_startup_id(GtkWindow* window, const std::string& startup_id);

}  // namespace krt::shell
