#include "shell/page_downloads.h"

#include <filesystem>
#include <optional>

namespace krt::shell {
namespace {

using Chooser = decltype(WindowOptions::download_destination);

// The view's copy of its window's chooser, as object data of the view.
constexpr const char* kChooserKey = "krt-download-destination";

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  const Chooser& choose = *static_cast<const Chooser*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  const std::optional<std::filesystem::path> destination =
      choose(uri != nullptr ? uri : "", suggested != nullptr ? suggested : "");
  if (!destination) {
    return FALSE;
  }
  // This engine version takes the destination as a file URI.
  base::GUniquePtr<gchar> file_uri(g_filename_to_uri(destination->c_str(), nullptr, nullptr));
  if (!file_uri) {
    return FALSE;
  }
  webkit_download_set_destination(download, file_uri.get());
  return TRUE;
}

void on_download_started(WebKitWebContext* /*context*/, WebKitDownload* download,
                         gpointer /*data*/) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  const auto* choose =
      view != nullptr ? static_cast<const Chooser*>(g_object_get_data(G_OBJECT(view), kChooserKey))
                      : nullptr;
  if (choose == nullptr) {
    return;
  }
  // The answer may come after the window is gone (an installation can hold the program open
  // after the last window closed), so the download keeps its own copy of the chooser, which
  // ends with the download's handler.
  g_signal_connect_data(
      download, "decide-destination", G_CALLBACK(on_decide_destination), new Chooser(*choose),
      [](gpointer data, GClosure*) { delete static_cast<Chooser*>(data); }, GConnectFlags{});
}

// A download the view starts while its window is taken apart belongs to no window any more.
void forget_chooser(GtkWidget* /*window*/, gpointer view) {
  g_object_set_data(G_OBJECT(view), kChooserKey, nullptr);
}

}  // namespace

void choose_download_destinations(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void attach_page_downloads(MainWindow& main_window) {
  if (!main_window.options.download_destination) {
    return;
  }
  g_object_set_data_full(G_OBJECT(main_window.view), kChooserKey,
                         new Chooser(main_window.options.download_destination),
                         [](gpointer data) { delete static_cast<Chooser*>(data); });
  // Disconnected by itself should the view end first.
  g_signal_connect_object(main_window.window, "destroy", G_CALLBACK(forget_chooser),
                          main_window.view, GConnectFlags{});
}

}  // namespace krt::shell
