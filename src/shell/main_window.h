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

#include "base/glib_holders.h"
#include "shell/api/window_options.h"
#include "shell/failure_panel.h"
#include "shell/find_bar.h"

namespace krt::shell {

// What the window remembers about the failures of its pages (UI thread).
struct FailureState {
  // The page to load again when the desktop reports the network back, while the failure
  // page for it is shown.
  std::string retry_when_online;
  // The page that failed last, for a failure page that itself fails.
  std::string failed_uri;
  // The load under way has committed: its answer is the document shown.
  bool load_committed = false;
  // When the web process ended abnormally recently, oldest first.
  std::deque<std::chrono::steady_clock::time_point> web_process_ends;
  // Cancelled when the window goes, so late answers of the engine find nothing to touch.
  base::GObjectPtr<GCancellable> alive;
  gulong network_handler = 0;
};

// What the window knows about the address its page shows (UI thread).
struct AddressState {
  // The first web page's answer was seen, so `url_when_gone` has had its one chance.
  bool first_answer_seen = false;
  // The address of the page shown: where its last load committed, as the page changed it since
  // itself; never an address still loading.
  std::string shown;
};

// One top-level GTK window holding one web view.
struct MainWindow {
  std::string label;
  GtkWindow* window = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view = nullptr;
  GtkWidget* content = nullptr;  // what the window holds: the view, its panel and the find bar
  WindowOptions options;
  std::unique_ptr<FindBar> find_bar;
  std::unique_ptr<FailurePanel> failure_panel;
  FailureState failures;
  AddressState address;
};

// Builds the window and its web view on `context` and starts loading the first content.
// Signal handlers refer to `main_window`, which must outlive the GTK window.
void build_main_window(MainWindow& main_window, WebKitWebContext* context,
                       WebKitUserContentManager* content_manager);

// Ends the window's web view, with its pages, their history and what the window knew of them,
// and puts a new one on `context` in its place, showing nothing yet. The window stays.
void replace_web_view(MainWindow& main_window, WebKitWebContext* context,
                      WebKitUserContentManager* content_manager);

}  // namespace krt::shell
