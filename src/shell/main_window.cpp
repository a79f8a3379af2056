#include "shell/main_window.h"

#include "shell/page_shortcuts.h"
#include "shell/renderer_choice.h"

namespace krt::shell {
namespace {

std::string request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

// window.open() reaches only this signal. Returning no view refuses the window.
GtkWidget* on_create(WebKitWebView* /*view*/, WebKitNavigationAction* action, gpointer data) {
  auto* main_window = static_cast<MainWindow*>(data);
  if (main_window->options.on_new_window) {
    main_window->options.on_new_window(request_uri(action));
  }
  return nullptr;
}

void load_page_later(WebKitWebView* view, std::string page) {
  struct Later {
    GObjectPtr<WebKitWebView> view;
    std::string page;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        const auto* later = static_cast<Later*>(data);
        webkit_web_view_load_uri(later->view.get(), later->page.c_str());
        return G_SOURCE_REMOVE;
      },
      new Later{GObjectPtr<WebKitWebView>(view), std::move(page)},
      [](gpointer data) { delete static_cast<Later*>(data); });
}

// Links with a target of a new window come here first; ignoring the decision refuses the
// window, so the create signal never follows.
gboolean on_new_window_action(WebKitPolicyDecision* decision, MainWindow& main_window) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (main_window.options.on_new_window) {
    main_window.options.on_new_window(request_uri(action));
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// An error answer for the window's page with nothing to show would leave the window blank,
// and one the engine cannot display would even be taken for a download (a proxy refusing the
// tunnel answers an empty 502 of no type): both get the failure page instead. Error pages
// with content the engine can show stay as they are.
gboolean on_response(WebKitPolicyDecision* decision, MainWindow& main_window) {
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!main_window.options.failure_page ||
      webkit_response_policy_decision_is_main_frame_main_resource(response_decision) == FALSE) {
    return FALSE;
  }
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  // The program's own pages never lead to the failure page, which is one of them.
  const char* uri = webkit_uri_response_get_uri(response);
  if (uri != nullptr && std::string_view(uri).starts_with("krt:")) {
    return FALSE;
  }
  const bool nothing_to_show =
      webkit_response_policy_decision_is_mime_type_supported(response_decision) == FALSE ||
      webkit_uri_response_get_content_length(response) == 0;
  if (webkit_uri_response_get_status_code(response) < 400 || !nothing_to_show) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  if (std::string page = main_window.options.failure_page(); !page.empty()) {
    load_page_later(main_window.view, std::move(page));
  }
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& main_window = *static_cast<MainWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      return on_new_window_action(decision, main_window);
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return on_response(decision, main_window);
    default:
      return FALSE;
  }
}

bool is_expected_interruption(const GError* error) {
  // A newer navigation cancelled this one, or the load became a download or was refused by
  // a policy decision: nothing failed from the user's point of view.
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR,
                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
         g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

void show_failure_page(MainWindow& main_window) {
  if (!main_window.options.failure_page) {
    return;
  }
  const std::string page = main_window.options.failure_page();
  if (!page.empty()) {
    webkit_web_view_load_uri(main_window.view, page.c_str());
  }
}

gboolean on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/,
                        const gchar* failing_uri, GError* error, gpointer data) {
  auto* main_window = static_cast<MainWindow*>(data);
  const std::string_view uri = failing_uri != nullptr ? failing_uri : "";
  if (is_expected_interruption(error) || !main_window->options.failure_page ||
      uri.starts_with("krt:")) {
    return FALSE;
  }
  show_failure_page(*main_window);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* /*view*/, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    show_failure_page(*static_cast<MainWindow*>(data));
  }
}

void set_icon(GtkWindow* window, GBytes* rgba) {
  const gsize size = g_bytes_get_size(rgba);
  int side = 1;
  while (static_cast<gsize>(side) * static_cast<gsize>(side) * 4 < size) {
    ++side;
  }
  if (static_cast<gsize>(side) * static_cast<gsize>(side) * 4 != size) {
    return;
  }
  auto pixbuf = adopt_gobject(
      gdk_pixbuf_new_from_bytes(rgba, GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4));
  gtk_window_set_icon(window, pixbuf.get());
}

}  // namespace

void build_main_window(MainWindow& main_window, WebKitWebContext* context,
                       WebKitUserContentManager* content_manager) {
  const WindowOptions& options = main_window.options;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  main_window.window = GTK_WINDOW(window);
  gtk_window_set_title(main_window.window, options.title.c_str());
  gtk_window_set_default_size(main_window.window, options.width, options.height);
  GdkGeometry geometry{};
  geometry.min_width = options.min_width;
  geometry.min_height = options.min_height;
  gtk_window_set_geometry_hints(main_window.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (options.icon_rgba) {
    set_icon(main_window.window, options.icon_rgba.get());
  }

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content_manager, nullptr));
  main_window.view = WEBKIT_WEB_VIEW(view);
  // Decided once per process: the machine's renderer does not change while it runs.
  static const Compositing compositing = choose_compositing();
  if (compositing == Compositing::kOff) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(main_window.view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view, "create", G_CALLBACK(on_create), &main_window);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &main_window);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &main_window);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   &main_window);
  if (options.developer_tools) {
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(main_window.view),
                                                TRUE);
  }
  main_window.find_bar = std::make_unique<FindBar>(main_window.view);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), view, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(column), main_window.find_bar->widget(), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), column);
  attach_page_shortcuts(main_window);

  webkit_web_view_load_uri(main_window.view, options.url.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(main_window.window);
}

}  // namespace krt::shell
