#include "lib/window_state_keeper.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/app_shell.h"

namespace krt::app {
namespace {

// GTK speaks in logical pixels; the saved state is in physical ones, so that it means the
// same place on the screen whatever scale the next run uses.
std::int32_t to_physical_position(int logical, int scale) {
  const std::int64_t physical = std::int64_t{logical} * scale;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(physical, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t to_physical_size(int logical, int scale) {
  const std::int64_t physical = std::int64_t{logical} * scale;
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(physical, 0, std::numeric_limits<std::uint32_t>::max()));
}

int to_logical_position(std::int32_t physical, int scale) {
  // Rounds towards the top-left, also left of and above the primary monitor.
  const std::int64_t value = physical;
  const std::int64_t quotient = value / scale;
  return static_cast<int>(quotient * scale > value ? quotient - 1 : quotient);
}

int to_logical_size(std::uint32_t physical, int scale) {
  // A zero size is no size GTK accepts; the window's minimum size applies instead.
  const std::int64_t logical = std::int64_t{physical} / scale;
  return static_cast<int>(std::clamp<std::int64_t>(logical, 1, std::numeric_limits<int>::max()));
}

int scale_of(GtkWindow* window) {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
}

// What the window system says about a window right now, in physical pixels.
struct LiveWindow {
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool visible = true;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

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
  if (any_corner_on_monitor(record, monitors)) {
    // A maximized window was moved by maximizing; where it stood before is where it goes
    // back to when the user unmaximizes it.
    const std::int32_t x = record.maximized ? record.prev_x : record.x;
    const std::int32_t y = record.maximized ? record.prev_y : record.y;
    gtk_window_move(window, to_logical_position(x, scale), to_logical_position(y, scale));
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
        record_current_state(record, window);
        m_position_filled_screen[label] = record.maximized || record.fullscreen;
        show_and_focus(window);
      }
    }
    m_restoring = false;
  }

  // The window has come to rest after one or more configure events. `after_restore` marks
  // the first rest after the window was created: that position is where the restore (or the
  // window manager's placement) put the window, not a move of the user's, so it is taken as
  // the current position without touching `prev_x` and `prev_y`.
  void settled(const std::string& label, GtkWindow* window, bool after_restore) {
    if (m_restoring) {
      return;
    }
    const auto live = query_window(window);
    if (!live || live->minimized) {
      return;
    }
    std::lock_guard lock(m_table_mutex);
    const auto found = m_table.find(label);
    // A configure event also follows a resize or a restack: only a new position is a move.
    if (found == m_table.end() || (found->second.x == live->x && found->second.y == live->y)) {
      return;
    }
    WindowStateRecord& record = found->second;
    const bool filling_screen = live->maximized || live->fullscreen;
    bool& position_filled_screen = m_position_filled_screen[label];
    // A slow window manager may maximize in steps that come to rest one by one. Only the
    // first of them leaves the window's own place; later ones keep that place in prev_x and
    // prev_y, which is where unmaximizing should bring the window back to.
    if (!after_restore && !(filling_screen && position_filled_screen)) {
      record.prev_x = record.x;
      record.prev_y = record.y;
    }
    record.x = live->x;
    record.y = live->y;
    position_filled_screen = filling_screen;
  }

  void close_requested(const std::string& label, GtkWindow* window) {
    std::lock_guard lock(m_table_mutex);
    update_from_window(m_table[label], window);
  }

  void save(shell::AppShell& shell) {
    std::lock_guard lock(m_table_mutex);
    for (auto& [label, record] : m_table) {
      if (GtkWindow* window = shell.gtk_window(label)) {
        update_from_window(record, window);
      }
    }
    // A state that cannot be saved is lost; the old file stays and nobody is told.
    static_cast<void>(save_window_state(m_table));
  }

 private:
  static void record_current_state(WindowStateRecord& record, GtkWindow* window) {
    const auto live = query_window(window);
    if (!live) {
      return;
    }
    if (live->width > 0 && live->height > 0) {
      record.width = live->width;
      record.height = live->height;
    }
    record.x = live->x;
    record.y = live->y;
    record.maximized = live->maximized;
    record.visible = live->visible;
    record.decorated = live->decorated;
    record.fullscreen = live->fullscreen;
  }

  // The size and position of a maximized or minimized window say nothing about where the
  // user wants it, so they keep what was seen last in a normal state.
  static void update_from_window(WindowStateRecord& record, GtkWindow* window) {
    const auto live = query_window(window);
    if (!live) {
      return;
    }
    record.maximized = live->maximized;
    record.fullscreen = live->fullscreen;
    record.decorated = live->decorated;
    record.visible = live->visible;
    if (!live->maximized && !live->minimized) {
      if (live->width > 0 && live->height > 0) {
        record.width = live->width;
        record.height = live->height;
      }
      record.x = live->x;
      record.y = live->y;
    }
  }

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
    keeper->settled(label, window, std::exchange(after_restore, false));
  }

  std::shared_ptr<WindowStateKeeper> keeper;
  std::string label;
  GtkWindow* window;
  guint pending = 0;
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
  follower.pending = g_timeout_add(kSettleMilliseconds, on_settled, &follower);
}

gboolean on_configure(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer data) {
  wait_for_rest(*static_cast<WindowFollower*>(data));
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
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), follower);
  // The restore's own moves end in a first rest, which is waited for even when the window
  // manager sends nothing.
  wait_for_rest(*follower);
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
