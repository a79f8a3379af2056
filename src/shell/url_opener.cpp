#include "shell/url_opener.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "base/glib_holders.h"
#include "shell/renderer_choice.h"

namespace krt::shell {
namespace {

void on_child_exited(GPid pid, gint /*status*/, gpointer /*data*/) {
  g_spawn_close_pid(pid);
}

// Reaps the started application on the main loop once it ends.
void reap_later(GDesktopAppInfo* /*app*/, GPid pid, gpointer /*data*/) {
  g_child_watch_add(pid, on_child_exited, nullptr);
}

// The application the desktop opens `uri` with: the handler of its scheme, or for files the
// default application of their content type.
base::GObjectPtr<GAppInfo> default_handler(const char* uri) {
  base::GUniquePtr<gchar> scheme(g_uri_parse_scheme(uri));
  if (scheme && *scheme != '\0') {
    if (GAppInfo* app = g_app_info_get_default_for_uri_scheme(scheme.get())) {
      return base::adopt_gobject(app);
    }
  }
  auto file = base::adopt_gobject(g_file_new_for_uri(uri));
  return base::adopt_gobject(g_file_query_default_handler(file.get(), nullptr, nullptr));
}

// The applications started keep the desktop's environment, without the engine switches this
// program may have set for itself.
base::GObjectPtr<GAppLaunchContext> launch_context() {
  auto context = base::adopt_gobject(g_app_launch_context_new());
  for (const std::string& name : engine_switches_set_here()) {
    g_app_launch_context_unsetenv(context.get(), name.c_str());
  }
  return context;
}

// Inside a sandbox (or when asked to), GIO opens through the desktop portal; so does this.
bool portal_wanted() {
  const char* use_portal = g_getenv("GTK_USE_PORTAL");
  return (use_portal != nullptr && g_strcmp0(use_portal, "1") == 0) ||
         g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS) != FALSE;
}

}  // namespace

std::expected<void, std::string> launch_default_handler(std::string_view uri) {
  const std::string text(uri);
  base::GUniquePtr<GError> error;
  // GIO's own launch waits for a helper child that spawns the application and exits, which
  // costs a second fork of this large process. Started directly, the application is reaped
  // through the main loop instead, and the call returns as soon as it runs.
  const auto context = launch_context();
  const auto app = portal_wanted() ? base::GObjectPtr<GAppInfo>() : default_handler(text.c_str());
  if (app && G_IS_DESKTOP_APP_INFO(app.get())) {
    GList uris{const_cast<gchar*>(text.c_str()), nullptr, nullptr};
    if (g_desktop_app_info_launch_uris_as_manager(
            G_DESKTOP_APP_INFO(app.get()), &uris, context.get(),
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
            nullptr, reap_later, nullptr, base::out_ptr(error)) == FALSE) {
      return std::unexpected(error ? std::string(error->message)
                                   : std::string("no application can open ") + text);
    }
    return {};
  }
  // Anything else, including "no handler at all", goes the usual way, which also gives the
  // desktop's own wording of the failure.
  if (g_app_info_launch_default_for_uri(text.c_str(), context.get(), base::out_ptr(error)) ==
      FALSE) {
    return std::unexpected(error ? std::string(error->message)
                                 : std::string("no application can open ") + text);
  }
  return {};
}

}  // namespace krt::shell
