/*
 * Registers the embedded files with GLib and looks the window icon up among them, so
 * register_app_resources has to run before window_icon_rgba.
 */
#include "app/app_resources.h"

#include <gio/gio.h>

#include "shell/shell_resources.h"

extern "C" void krt_app_register_resource(void);

namespace krt::app {

void register_app_resources() {
  shell::register_shell_resources();
  krt_app_register_resource();
}

base::GUniquePtr<GBytes> window_icon_rgba() {
  // The result is null when the lookup fails.
  return base::GUniquePtr<GBytes>(g_resources_lookup_data("/app/krt/desktop/icons/32x32.rgba",
                                                          G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
}

}  // namespace krt::app
