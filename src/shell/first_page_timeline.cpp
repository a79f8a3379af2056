/*
 * Turns signals of the toolkit and the engine into named steps of the start-up timeline. Without a
 * timeline nothing is connected. The handlers stay connected, so later loads and launches call
 * note_startup_step again.
 */
#include "shell/first_page_timeline.h"

#include "base/startup_timeline.h"

namespace krt::shell {
namespace {

void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer /*data*/) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      base::note_startup_step("request");
      break;
    case WEBKIT_LOAD_COMMITTED:
      base::note_startup_step("response");
      break;
    // The engine also reports a load as finished after an error, so this step alone does not prove
    // that the page arrived.
    case WEBKIT_LOAD_FINISHED:
      base::note_startup_step("loaded");
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
  }
}

}  // namespace

void note_web_process_launch(WebKitWebContext* context) {
  if (!base::startup_timeline_enabled()) {
    return;
  }
  // Has to be connected before the context starts its first web process, or that launch goes
  // unnoticed.
  g_signal_connect(
      context, "initialize-web-extensions",
      G_CALLBACK(+[](WebKitWebContext*, gpointer) { base::note_startup_step("web-process"); }),
      nullptr);
}

void note_first_page(MainWindow& main_window) {
  if (!base::startup_timeline_enabled()) {
    return;
  }
  g_signal_connect(main_window.window, "map-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     base::note_startup_step("window");
                     // FALSE lets the window's other handlers see the event.
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(main_window.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace krt::shell
