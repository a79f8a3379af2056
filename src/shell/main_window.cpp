/*
 * Builds a top-level GTK window around a web view, and can later put a new view on another context
 * into the same window. Both paths go through attach_web_view, so a replacement gets the same
 * policy handlers, find bar, failure panel and view shortcuts as the first view. The handlers
 * carry a pointer to the MainWindow, through which they reach its options and state. Watches are
 * connected before the first load starts, and the old view's are cut before it is destroyed.
 */
#include "shell/main_window.h"

#include "shell/first_page_timeline.h"
#include "shell/page_address.h"
#include "shell/page_failures.h"
#include "shell/page_shortcuts.h"
#include "shell/renderer_choice.h"

namespace krt::shell {
namespace {

// A missing request or address becomes an empty string, since a std::string must not be built from
// a null pointer; on_new_window may thus be given "".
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

gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& main_window = *static_cast<MainWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      return on_new_window_action(decision, main_window);
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // The order matters: a first answer of 404 with url_when_gone set is ignored in
      // decide_first_answer, and || then skips the second check, so the decision is not taken
      // twice. FALSE leaves it to WebKit's default.
      return decide_first_answer(response, main_window) ||
                     decide_error_response(response, main_window)
                 ? TRUE
                 : FALSE;
    }
    default:
      return FALSE;
  }
}

// The bytes carry no dimensions, so the icon is taken as square and its side found from the
// length: 4096 bytes give 32, as 32 * 32 * 4 = 4096. With 5000 bytes the loop stops at 36 (5184),
// the sizes differ and no icon is set; empty data ends the same way at side 1.
void set_icon(GtkWindow* window, GBytes* rgba) {
  const gsize size = g_bytes_get_size(rgba);
  int side = 1;
  while (static_cast<gsize>(side) * static_cast<gsize>(side) * 4 < size) {
    ++side;
  }
  if (static_cast<gsize>(side) * static_cast<gsize>(side) * 4 != size) {
    return;
  }
  auto pixbuf = base::adopt_gobject(
      gdk_pixbuf_new_from_bytes(rgba, GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4));
  gtk_window_set_icon(window, pixbuf.get());
}

// The web view and what belongs to it alone, in the window.
void attach_web_view(MainWindow& main_window, WebKitWebContext* context,
                     WebKitUserContentManager* content_manager) {
  // Both properties can only be set at construction, hence g_object_new.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content_manager, nullptr));
  main_window.view = WEBKIT_WEB_VIEW(view);
  if (choose_compositing() == Compositing::kOff) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(main_window.view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view, "create", G_CALLBACK(on_create), &main_window);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &main_window);
  watch_view_failures(main_window);
  follow_page_address(main_window);
  if (main_window.options.developer_tools) {
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(main_window.view),
                                                TRUE);
  }
  main_window.find_bar = std::make_unique<FindBar>(main_window.view);
  main_window.failure_panel = std::make_unique<FailurePanel>(view);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), main_window.failure_panel->widget(), TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(column), main_window.find_bar->widget(), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(main_window.window), column);
  // Kept so that replace_web_view can destroy the whole column at once.
  main_window.content = column;
  attach_view_shortcuts(main_window);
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

  watch_page_failures(main_window);
  attach_web_view(main_window, context, content_manager);
  attach_page_shortcuts(main_window);
  // Needs the window and the view, and must precede the load and the showing, or their steps would
  // be missed.
  note_first_page(main_window);

  webkit_web_view_load_uri(main_window.view, options.url.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(main_window.window);
}

void replace_web_view(MainWindow& main_window, WebKitWebContext* context,
                      WebKitUserContentManager* content_manager) {
  // What is still on its way for the old pages finds nothing to touch.
  end_view_failures(main_window);
  // Matches by data pointer, so handlers connected with other data, such as those of
  // note_user_activation, are not cut here.
  g_signal_handlers_disconnect_by_data(main_window.view, &main_window);
  main_window.find_bar->forget_view();
  // Also empties the window, which holds a single child, for the new column.
  gtk_widget_destroy(main_window.content);
  main_window.find_bar.reset();
  main_window.failure_panel.reset();
  // Gives the new view's first web page its own chance at url_when_gone, and lets its address be
  // told even if it equals the old one.
  main_window.address = {};
  attach_web_view(main_window, context, content_manager);
  gtk_widget_show_all(main_window.content);
}

}  // namespace krt::shell
