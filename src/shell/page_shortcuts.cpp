#include "shell/page_shortcuts.h"

#include "base/url/url.h"
#include "shell/api/zoom_levels.h"
#include "shell/context_menu.h"
#include "shell/page_notifications.h"

namespace krt::shell {
namespace {

// The modifiers that make a shortcut, without the lock keys and the like.
guint shortcut_modifiers(guint state) {
  return state & static_cast<guint>(gtk_accelerator_get_default_mod_mask());
}

// The origin whose zoom a page shares; the program's own pages keep theirs unremembered.
std::optional<std::string> zoom_origin(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) {
    return std::nullopt;
  }
  const auto url = base::parse_url(uri);
  if (!url || (url->scheme != "https" && url->scheme != "http")) {
    return std::nullopt;
  }
  return url->origin();
}

void set_zoom(MainWindow& main_window, double level) {
  webkit_web_view_set_zoom_level(main_window.view, level);
  if (const auto origin = zoom_origin(main_window.view);
      origin && main_window.options.remember_zoom) {
    main_window.options.remember_zoom(*origin, level);
  }
}

// A page shows at its origin's remembered zoom from its first paint: the level is set when
// the load starts (for the address asked for) and again when it commits (after redirects).
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& main_window = *static_cast<MainWindow*>(data);
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED) {
    return;
  }
  double level = kDefaultZoom;
  if (const auto origin = zoom_origin(view); origin && main_window.options.zoom_of) {
    if (const auto remembered = main_window.options.zoom_of(*origin);
        remembered && is_zoom_level(*remembered)) {
      level = *remembered;
    }
  }
  if (webkit_web_view_get_zoom_level(view) != level) {
    webkit_web_view_set_zoom_level(view, level);
  }
}

void print_page(MainWindow& main_window) {
  auto operation = base::adopt_gobject(webkit_print_operation_new(main_window.view));
  webkit_print_operation_run_dialog(operation.get(), main_window.window);
}

void toggle_full_screen(MainWindow& main_window) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(main_window.window));
  const bool full =
      window != nullptr && (gdk_window_get_state(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (full) {
    gtk_window_unfullscreen(main_window.window);
  } else {
    gtk_window_fullscreen(main_window.window);
  }
}

// Keys the page left alone arrive here: the web view hands a key it did not use back to the
// window, whose handlers connected after its own then see it.
gboolean on_key(GtkWidget* /*window*/, GdkEventKey* event, gpointer data) {
  auto& main_window = *static_cast<MainWindow*>(data);
  WebKitWebView* view = main_window.view;
  const guint modifiers = shortcut_modifiers(event->state);
  const bool ctrl = (modifiers & GDK_CONTROL_MASK) != 0;
  const bool shift = (modifiers & GDK_SHIFT_MASK) != 0;
  const bool alt = (modifiers & GDK_MOD1_MASK) != 0;
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (ctrl && !alt) {
    switch (key) {
      case GDK_KEY_plus:
      case GDK_KEY_equal:
      case GDK_KEY_KP_Add:
        set_zoom(main_window, zoom_in_from(webkit_web_view_get_zoom_level(view)));
        return TRUE;
      case GDK_KEY_minus:
      case GDK_KEY_underscore:
      case GDK_KEY_KP_Subtract:
        set_zoom(main_window, zoom_out_from(webkit_web_view_get_zoom_level(view)));
        return TRUE;
      case GDK_KEY_0:
      case GDK_KEY_KP_0:
      case GDK_KEY_KP_Insert:
        set_zoom(main_window, kDefaultZoom);
        return TRUE;
      case GDK_KEY_f:
        main_window.find_bar->open();
        return TRUE;
      case GDK_KEY_g:
        if (shift) {
          main_window.find_bar->find_previous();
        } else {
          main_window.find_bar->find_next();
        }
        return TRUE;
      case GDK_KEY_p:
        print_page(main_window);
        return TRUE;
      case GDK_KEY_o:
        if (!shift || main_window.options.recent_documents_page.empty()) {
          return FALSE;
        }
        webkit_web_view_load_uri(view, main_window.options.recent_documents_page.c_str());
        return TRUE;
      case GDK_KEY_l:
        if (!shift || main_window.options.servers_page.empty()) {
          return FALSE;
        }
        webkit_web_view_load_uri(view, main_window.options.servers_page.c_str());
        return TRUE;
      case GDK_KEY_r:
        if (shift) {
          webkit_web_view_reload_bypass_cache(view);
        } else {
          webkit_web_view_reload(view);
        }
        return TRUE;
      default:
        return FALSE;
    }
  }
  if (ctrl || alt) {
    return FALSE;
  }
  switch (key) {
    case GDK_KEY_F3:
      if (shift) {
        main_window.find_bar->find_previous();
      } else {
        main_window.find_bar->find_next();
      }
      return TRUE;
    case GDK_KEY_F5:
      if (shift) {
        webkit_web_view_reload_bypass_cache(view);
      } else {
        webkit_web_view_reload(view);
      }
      return TRUE;
    case GDK_KEY_F11:
      toggle_full_screen(main_window);
      return TRUE;
    default:
      return FALSE;
  }
}

// Alt with an arrow goes back or forward before the page sees it: the engine counts every
// arrow key as used (for scrolling), so these would never come back from the page.
gboolean on_history_key(GtkWidget* /*window*/, GdkEventKey* event, gpointer data) {
  auto& main_window = *static_cast<MainWindow*>(data);
  if (shortcut_modifiers(event->state) != GDK_MOD1_MASK) {
    return FALSE;
  }
  switch (event->keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      webkit_web_view_go_back(main_window.view);
      return TRUE;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      webkit_web_view_go_forward(main_window.view);
      return TRUE;
    default:
      return FALSE;
  }
}

// The mouse's back and forward buttons (8 and 9 under X11 and Wayland alike).
gboolean on_button(GtkWidget* /*view*/, GdkEventButton* event, gpointer data) {
  auto& main_window = *static_cast<MainWindow*>(data);
  if (event->type != GDK_BUTTON_PRESS) {
    return FALSE;
  }
  if (event->button == 8) {
    webkit_web_view_go_back(main_window.view);
    return TRUE;
  }
  if (event->button == 9) {
    webkit_web_view_go_forward(main_window.view);
    return TRUE;
  }
  return FALSE;
}

gboolean on_scroll(GtkWidget* /*view*/, GdkEventScroll* event, gpointer data) {
  auto& main_window = *static_cast<MainWindow*>(data);
  if (shortcut_modifiers(event->state) != GDK_CONTROL_MASK) {
    return FALSE;
  }
  double delta = 0;
  if (event->direction == GDK_SCROLL_UP) {
    delta = -1;
  } else if (event->direction == GDK_SCROLL_DOWN) {
    delta = 1;
  } else if (event->direction == GDK_SCROLL_SMOOTH) {
    double dx = 0;
    gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &delta);
  }
  const double current = webkit_web_view_get_zoom_level(main_window.view);
  if (delta < 0) {
    set_zoom(main_window, zoom_in_from(current));
  } else if (delta > 0) {
    set_zoom(main_window, zoom_out_from(current));
  }
  return TRUE;
}

}  // namespace

void attach_page_shortcuts(MainWindow& main_window) {
  g_signal_connect(main_window.window, "key-press-event", G_CALLBACK(on_history_key), &main_window);
  g_signal_connect_after(main_window.window, "key-press-event", G_CALLBACK(on_key), &main_window);
}

void attach_view_shortcuts(MainWindow& main_window) {
  g_signal_connect(main_window.view, "button-press-event", G_CALLBACK(on_button), &main_window);
  g_signal_connect(main_window.view, "scroll-event", G_CALLBACK(on_scroll), &main_window);
  g_signal_connect(main_window.view, "load-changed", G_CALLBACK(on_load_changed), &main_window);
  attach_context_menu(main_window);
  attach_page_notifications(main_window);
}

}  // namespace krt::shell
