#pragma once

#include <gtk/gtk.h>

#include <string>

namespace krt::shell {

// Tells the desktop that this launch has finished starting, so that the launcher stops its
// busy cursor. GTK does this by itself when the first window appears; a launch that hands
// over to a running program and ends without a window must do it here. On X11 this removes
// the startup sequence named by DESKTOP_STARTUP_ID, which GTK took from the environment at
// its initialisation. Call on the UI thread after the shell was created.
void complete_startup_notification();

// Gives `window` the startup id (X11) or activation token (Wayland) that a launcher handed a
// later launch, which passed it on: the window then ends that launch's startup notification
// and may take the focus as the launcher allowed. Call on the UI thread before presenting the
// window.
void use_startup_id(GtkWindow* window, const std::string& startup_id);

}  // namespace krt::shell
