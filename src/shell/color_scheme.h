#pragma once

namespace krt::shell {

// Follows the desktop's light or dark preference from the desktop portal's
// "org.freedesktop.appearance" "color-scheme" setting, live, by setting GTK's
// gtk-application-prefer-dark-theme, which WebKitGTK passes on as prefers-color-scheme.
// Without a portal the toolkit's default stays. Call once on the UI thread.
void follow_desktop_color_scheme();

}  // namespace krt::shell
