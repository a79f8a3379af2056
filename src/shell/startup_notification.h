#pragma once

namespace krt::shell {

// Tells the desktop that this launch has finished starting, so that the launcher stops its
// busy cursor. GTK does this by itself when the first window appears; a launch that hands
// over to a running program and ends without a window must do it here. On X11 this removes
// the startup sequence named by DESKTOP_STARTUP_ID, which GTK took from the environment at
// its initialisation. Call on the UI thread after the shell was created.
void complete_startup_notification();

}  // namespace krt::shell
