#include "lib/window_state_keeper.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/window_state_rules.h"
#include "shell/app_shell.h"

namespace krt::app {
namespace {

int scale_of(GtkWindow* window) {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
}

// What the window system says about the window now, in physical pixels.
std::optional<LiveWindow> query_window(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window == nullptr) {
    return std::nullopt;
  }
  const GdkWindowState state = gdk_window_get_state(gdk_window);
  const int scale = scale_of(window);
  LiveWindow live;
  live.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  live.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  live.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  live.decorated = gtk_window_get_decorated(window) != FALSE;
  live.visible = gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  live.width = to_physical_size(width, scale);
  live.height = to_physical_size(height, scale);
  // With the default north-west gravity this is the frame's top-left corner.
  int x = 0;
  int y = 0;
  gtk_window_get_position(window, &x, &y);
  live.x = to_physical_position(x, scale);
  live.y = to_physical_position(y, scale);
  return live;
}

std::vector<ScreenRect> monitors_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  std::vector<ScreenRect> monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) {
      continue;
    }
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    const std::int64_t scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    monitors.push_back(
        {geometry.x * scale, geometry.y * scale, geometry.width * scale, geometry.height * scale});
  }
  return monitors;
}

void show_and_focus(GtkWindow* window) {
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

// Applies a saved record to a window that has just been created and shown.
void apply_record(GtkWindow* window, const WindowStateRecord& record) {
  const int scale = scale_of(window);
  gtk_window_set_decorated(window, record.decorated ? TRUE : FALSE);
  const auto monitors = monitors_of(window);
  if (const auto position = restore_position(record, monitors)) {
    gtk_window_move(window, to_logical_position(position->first, scale),
                    to_logical_position(position->second, scale));
  }
  gtk_window_resize(window, to_logical_size(record.width, scale),
                    to_logical_size(record.height, scale));
  // GTK sends a new size to the window system only at its next layout, while maximizing
  // is sent at once. Sending the size now keeps the order, so the window manager takes
  // this size as the one to return to when the window is unmaximized.
  gtk_container_check_resize(GTK_CONTAINER(window));
  if (record.maximized) {
    gtk_window_maximize(window);
  }
  if (record.fullscreen) {
    gtk_window_fullscreen(window);
  } else {
    gtk_window_unfullscreen(window);
  }
  if (record.visible) {
    show_and_focus(window);
  }
}

}  // namespace

class WindowStateKeeper {
 public:
  explicit WindowStateKeeper(WindowStateTable table) : m_table(std::move(table)) {}

  void restore(const std::string& label, GtkWindow* window) {
    // The restore's own requests must not be taken for moves by the user.
    m_restoring = true;
    {
      std::lock_guard lock(m_table_mutex);
      const auto found = m_table.find(label);
      if (found != m_table.end() && !is_default_record(found->second)) {
        apply_record(window, found->second);
        m_position_filled_screen[label] = found->second.maximized || found->second.fullscreen;
      } else {
        WindowStateRecord& record = m_table[label];
        if (const auto live = query_window(window)) {
          record_current_state(record, *live);
        }
        m_position_filled_screen[label] = record.maximized || record.fullscreen;
        show_and_focus(window);
      }
    }
    m_restoring = false;
  }

  // The window has come to rest after one or more configure events (a move, a resize, a
  // change of mode); its position and normal size are taken. `after_restore` marks
  // the first rest after the window was shown: that position is where the restore (or the
  // window manager's placement) put the window, not a move of the user's, so it is taken as
  // the current position without touching `prev_x` and `prev_y`. Returns whether the window
  // could be read.
  bool settled(const std::string& label, GtkWindow* window, bool after_restore) {
    if (m_restoring) {
      return false;
    }
    const auto live = query_window(window);
    if (!live) {
      return false;
    }
    std::lock_guard lock(m_table_mutex);
    const auto found = m_table.find(label);
    if (found != m_table.end()) {
      follow_rest(found->second, m_position_filled_screen[label], *live, after_restore);
    }
    return true;
  }

  // Whether the window stands as the restore put it (or as it was first seen): in the saved
  // mode, and in the normal state where and as large as saved. Where a window that fills the
  // screen stands is the window manager's choice. From then on a move is the user's, however
  // soon it follows.
  bool at_restored_place(const std::string& label, GtkWindow* window) {
    if (m_restoring) {
      return false;
    }
    const auto live = query_window(window);
    std::lock_guard lock(m_table_mutex);
    const auto found = m_table.find(label);
    if (!live || found == m_table.end()) {
      return false;
    }
    const WindowStateRecord& record = found->second;
    if (live->minimized || live->maximized != record.maximized ||
        live->fullscreen != record.fullscreen) {
      return false;
    }
    return record.maximized || record.fullscreen ||
           (record.x == live->x && record.y == live->y && record.width == live->width &&
            record.height == live->height);
  }

  void close_requested(const std::string& label, GtkWindow* window) {
    std::lock_guard lock(m_table_mutex);
    if (const auto live = query_window(window)) {
      update_record_from_window(m_table[label], *live);
    }
  }

  void save(shell::AppShell& shell) {
    std::lock_guard lock(m_table_mutex);
    for (auto& [label, record] : m_table) {
      GtkWindow* window = shell.gtk_window(label);
      if (const auto live = window != nullptr ? query_window(window) : std::nullopt) {
        update_record_from_window(record, *live);
      }
    }
    // A state that cannot be saved is lost; the old file stays and nobody is told.
    static_cast<void>(save_window_state(m_table));
  }

 private:
  std::mutex m_table_mutex;
  WindowStateTable m_table;
  // Per label: whether the recorded x and y were taken while the window filled the screen
  // (maximized or full-screen).
  std::map<std::string, bool, std::less<>> m_position_filled_screen;
  std::atomic<bool> m_restoring = false;
};

namespace {

// A window manager carries out one request in several steps (maximizing first drops the
// frame's border, then moves the frame), and each step reaches the program as a configure
// event. Waiting until the events stop for this long sees one move where the user made one.
constexpr guint kSettleMilliseconds = 250;
// After the window is shown, the window manager may place it, decorate it and then carry out
// the restore's requests, each step a while apart when it is busy. Until the window stands
// as the restore put it, a pause this long is needed before its place is taken as the window
// manager's own choice.
constexpr guint kRestoreSettleMilliseconds = 1000;

// Follows one window's moves and close requests. Owned by the configure handler, which GTK
// drops with the close handler when the window is destroyed; a pending wait goes with it.
struct WindowFollower {
  WindowFollower(std::shared_ptr<WindowStateKeeper> keeper_, std::string label_, GtkWindow* window_)
      : keeper(std::move(keeper_)), label(std::move(label_)), window(window_) {}
  WindowFollower(const WindowFollower&) = delete;
  WindowFollower& operator=(const WindowFollower&) = delete;
  ~WindowFollower() {
    if (pending != 0) {
      g_source_remove(pending);
    }
  }

  void settle_now() {
    if (pending != 0) {
      g_source_remove(pending);
      pending = 0;
    }
    if (keeper->settled(label, window, after_restore)) {
      after_restore = false;
    }
  }

  std::shared_ptr<WindowStateKeeper> keeper;
  std::string label;
  GtkWindow* window;
  guint pending = 0;
  // Until the window system has shown the window, it stands nowhere: what the toolkit says
  // of its place and size then is only what was asked for, or nothing at all.
  bool shown = false;
  bool after_restore = true;
};

gboolean on_settled(gpointer data) {
  auto* follower = static_cast<WindowFollower*>(data);
  follower->pending = 0;
  try {
    follower->settle_now();
  } catch (...) {
    // Following the window is best effort and must not unwind into GLib.
  }
  return G_SOURCE_REMOVE;
}

void wait_for_rest(WindowFollower& follower) {
  if (follower.pending != 0) {
    g_source_remove(follower.pending);
  }
  follower.pending =
      g_timeout_add(follower.after_restore ? kRestoreSettleMilliseconds : kSettleMilliseconds,
                    on_settled, &follower);
}

// The window was shown or changed: its rest is waited for, unless the restore's rest ends
// now because the window stands at its place, so that a move the user makes right after it
// is not taken as part of the restore.
void follow_change(WindowFollower& follower) {
  try {
    if (follower.after_restore &&
        follower.keeper->at_restored_place(follower.label, follower.window)) {
      follower.settle_now();
      return;
    }
  } catch (...) {
    // Following the window is best effort and must not unwind into GLib.
  }
  wait_for_rest(follower);
}

gboolean on_configure(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer data) {
  auto& follower = *static_cast<WindowFollower*>(data);
  if (follower.shown) {
    follow_change(follower);
  }
  return FALSE;
}

gboolean on_map(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer data) {
  auto& follower = *static_cast<WindowFollower*>(data);
  // The restore's own moves end in a first rest, which is waited for even when the window
  // manager sends nothing more.
  if (!std::exchange(follower.shown, true)) {
    follow_change(follower);
  }
  return FALSE;
}

void free_follower(gpointer data, GClosure* /*closure*/) {
  delete static_cast<WindowFollower*>(data);
}

gboolean on_delete(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer data) {
  auto* follower = static_cast<WindowFollower*>(data);
  try {
    // A move that has not come to rest yet still counts: it happened before the close.
    if (follower->pending != 0) {
      follower->settle_now();
    }
    follower->keeper->close_requested(follower->label, follower->window);
  } catch (...) {
    // The window closes whether or not its state could be taken.
  }
  return FALSE;  // let the window close
}

void follow(const std::shared_ptr<WindowStateKeeper>& keeper, const std::string& label,
            GtkWindow* window) {
  auto* follower = new WindowFollower(keeper, label, window);
  g_signal_connect_data(window, "configure-event", G_CALLBACK(on_configure), follower,
                        free_follower, GConnectFlags{});
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), follower);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), follower);
}

}  // namespace

void install_window_state_keeper(shell::AppShell& shell) {
  auto keeper = std::make_shared<WindowStateKeeper>(load_window_state());
  shell.add_window_created_hook([keeper](const std::string& label, GtkWindow* window) {
    keeper->restore(label, window);
    follow(keeper, label, window);
  });
  shell.add_exit_hook([keeper, &shell] { keeper->save(shell); });
}

}  // namespace krt::app
