#include "shell/window_follower.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ui_thread.h"

namespace krt::shell {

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
  // Division rounds towards zero; left of and above the primary monitor that would be
  // towards the bottom-right.
  const std::int64_t value = physical;
  const std::int64_t quotient = value / scale;
  return static_cast<int>(quotient * scale > value ? quotient - 1 : quotient);
}

int to_logical_size(std::uint32_t physical, int scale) {
  const std::int64_t logical = std::int64_t{physical} / scale;
  return static_cast<int>(std::clamp<std::int64_t>(logical, 1, std::numeric_limits<int>::max()));
}

namespace {

int scale_of(GtkWindow* window) {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
}

// What the window system says about the window now, in physical pixels.
std::optional<LiveWindow> read_window(GtkWindow* window) {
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

// Puts a window that has just been created where the keeper said.
void apply_placement(GtkWindow* window, const WindowPlacement& placement) {
  const int scale = scale_of(window);
  gtk_window_set_decorated(window, placement.decorated ? TRUE : FALSE);
  if (const auto& position = placement.position) {
    gtk_window_move(window, to_logical_position(position->first, scale),
                    to_logical_position(position->second, scale));
  }
  gtk_window_resize(window, to_logical_size(placement.width, scale),
                    to_logical_size(placement.height, scale));
  // GTK sends a new size to the window system only at its next layout, while maximizing
  // is sent at once. Sending the size now keeps the order, so the window manager takes
  // this size as the one to return to when the window is unmaximized.
  gtk_container_check_resize(GTK_CONTAINER(window));
  if (placement.maximized) {
    gtk_window_maximize(window);
  }
  if (placement.fullscreen) {
    gtk_window_fullscreen(window);
  } else {
    gtk_window_unfullscreen(window);
  }
  if (placement.visible) {
    show_and_focus(window);
  }
}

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
  WindowFollower(std::shared_ptr<WindowFollowing> following_, std::string label_,
                 GtkWindow* window_)
      : following(std::move(following_)), label(std::move(label_)), window(window_) {}
  WindowFollower(const WindowFollower&) = delete;
  WindowFollower& operator=(const WindowFollower&) = delete;

  void settle_now() {
    pending.stop();
    if (following->came_to_rest(label, window, after_restore)) {
      after_restore = false;
    }
  }

  std::shared_ptr<WindowFollowing> following;
  std::string label;
  GtkWindow* window;
  base::UiTimer pending;
  // Until the window system has shown the window, it stands nowhere: what the toolkit says
  // of its place and size then is only what was asked for, or nothing at all.
  bool shown = false;
  bool after_restore = true;
};

void wait_for_rest(WindowFollower& follower) {
  // Following the window is best effort: the timer keeps a failure from unwinding into GLib.
  follower.pending.start(
      std::chrono::milliseconds(follower.after_restore ? kRestoreSettleMilliseconds
                                                       : kSettleMilliseconds),
      [&follower] { follower.settle_now(); });
}

// The window was shown or changed: its rest is waited for, unless the restore's rest ends
// now because the window stands at its place, so that a move the user makes right after it
// is not taken as part of the restore.
void follow_change(WindowFollower& follower) {
  try {
    if (follower.after_restore &&
        follower.following->at_placed_spot(follower.label, follower.window)) {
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
    if (follower->pending.pending()) {
      follower->settle_now();
    }
    follower->following->close_requested(follower->label, follower->window);
  } catch (...) {
    // The window closes whether or not its state could be taken.
  }
  return FALSE;  // let the window close
}

void follow(const std::shared_ptr<WindowFollowing>& following, const std::string& label,
            GtkWindow* window) {
  auto* follower = new WindowFollower(following, label, window);
  g_signal_connect_data(window, "configure-event", G_CALLBACK(on_configure), follower,
                        free_follower, GConnectFlags{});
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), follower);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), follower);
}

}  // namespace

WindowFollowing::WindowFollowing(std::shared_ptr<WindowStateKeeper> keeper)
    : m_keeper(std::move(keeper)) {
}

void WindowFollowing::place_and_follow(const std::string& label, GtkWindow* window) {
  m_placing = true;
  try {
    const auto monitors = monitors_of(window);
    if (const auto placement = m_keeper->place(label, read_window(window), monitors)) {
      apply_placement(window, *placement);
    } else {
      show_and_focus(window);
    }
  } catch (...) {
    m_placing = false;
    throw;
  }
  m_placing = false;
  follow(shared_from_this(), label, window);
}

bool WindowFollowing::came_to_rest(const std::string& label, GtkWindow* window,
                                   bool after_placing) {
  if (m_placing) {
    return false;
  }
  const auto live = read_window(window);
  if (!live) {
    return false;
  }
  m_keeper->came_to_rest(label, *live, after_placing);
  return true;
}

bool WindowFollowing::at_placed_spot(const std::string& label, GtkWindow* window) {
  if (m_placing) {
    return false;
  }
  const auto live = read_window(window);
  return live && m_keeper->at_placed_spot(label, *live);
}

void WindowFollowing::close_requested(const std::string& label, GtkWindow* window) {
  if (const auto live = read_window(window)) {
    m_keeper->close_requested(label, *live);
  }
}

void WindowFollowing::program_ending(
    const std::map<std::string, GtkWindow*, std::less<>>& windows) {
  std::map<std::string, LiveWindow, std::less<>> standing;
  for (const auto& [label, window] : windows) {
    if (const auto live = read_window(window)) {
      standing.emplace(label, *live);
    }
  }
  m_keeper->program_ending(standing);
}

}  // namespace krt::shell
