#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/failure_panel.h"
#include "shell/find_bar.h"
#include "shell/gobject_ptr.h"

namespace krt::shell {

// Whether an origin's pages may show desktop notifications.
enum class NotificationRule { Allow, Refuse, Ask };

// Why the window's page could not be shown.
enum class PageFailure {
  kNotLoaded,              // the address could not be loaded: no network, refused, a TLS failure
  kNothingToShow,          // an error answer with an empty body, or of a type the view cannot show
  kWebProcessEnded,        // the process that showed the page ended abnormally
  kWebProcessKeepsEnding,  // ... again and again; nothing is reloaded by itself any more
};

struct FailedPage {
  std::string uri;  // the page that failed; empty when none is known
  PageFailure kind = PageFailure::kNotLoaded;
  std::string reason;  // why the web process ended: "crashed" or "memory"; else empty
};

struct WindowOptions {
  std::string label;
  std::string title;
  std::string url;  // the first content, loaded as an ordinary web address
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  GUniquePtr<GBytes> icon_rgba;  // square RGBA pixels, or none
  // Called for every request of a page to open another window; the window is always refused.
  std::function<void(const std::string& uri)> on_new_window;
  // Chooses where a download is saved, given its address and the file name the engine
  // suggests; nothing keeps the engine's proposed destination.
  std::function<std::optional<std::filesystem::path>(const std::string& uri,
                                                     const std::string& suggested_name)>
      download_destination;
  // The address of a page to show instead when a page cannot be shown or the web process
  // ended abnormally; empty leaves the engine's own handling. Its address without the query
  // tells the window whether the failure page is shown.
  std::function<std::string(const FailedPage&)> failure_page;
  // The zoom a page of an origin was last shown at, and where a changed zoom is remembered;
  // without them every page shows at 100 %.
  std::function<std::optional<double>(const std::string& origin)> zoom_of;
  std::function<void(const std::string& origin, double level)> remember_zoom;
  // Offers the web inspector in the context menu.
  bool developer_tools = false;
  // Decides whether the pages of an origin may show desktop notifications; without it every
  // request is refused. An answer the user gave to the question goes to `remember_notifications`.
  std::function<NotificationRule(const std::string& origin)> notification_rule;
  std::function<void(const std::string& origin, bool allowed)> remember_notifications;
};

// What the window remembers about the failures of its pages (UI thread).
struct FailureState {
  // The page to load again when the desktop reports the network back, while the failure
  // page for it is shown.
  std::string retry_when_online;
  // The page that failed last, for a failure page that itself fails.
  std::string failed_uri;
  // When the web process ended abnormally recently, oldest first.
  std::deque<std::chrono::steady_clock::time_point> web_process_ends;
  // Cancelled when the window goes, so late answers of the engine find nothing to touch.
  GObjectPtr<GCancellable> alive;
  gulong network_handler = 0;
};

// One top-level GTK window holding one web view.
struct MainWindow {
  std::string label;
  GtkWindow* window = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view = nullptr;
  WindowOptions options;
  std::unique_ptr<FindBar> find_bar;
  std::unique_ptr<FailurePanel> failure_panel;
  FailureState failures;
};

// Builds the window and its web view on `context` and starts loading the first content.
// Signal handlers refer to `main_window`, which must outlive the GTK window.
void build_main_window(MainWindow& main_window, WebKitWebContext* context,
                       WebKitUserContentManager* content_manager);

}  // namespace krt::shell
