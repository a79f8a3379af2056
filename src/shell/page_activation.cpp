#include "shell/page_activation.h"

#include <string>

namespace krt::shell {
namespace {

// What a handler needs to tell of its window; each connection owns its own.
struct Noting {
  UserActivations* activations;
  std::string label;
  PageInputs inputs;
};

void free_noting(gpointer data, GClosure* /*closure*/) {
  delete static_cast<Noting*>(data);
}

// Key presses come to the view from the toplevel, which hands them to its focus widget; mouse
// buttons and touches come to the view first. Either way the view's "event" signal is the
// first to see them.
gboolean on_event(GtkWidget* /*view*/, GdkEvent* event, gpointer data) {
  auto* noting = static_cast<Noting*>(data);
  if (noting->inputs.is_new_activation(event)) {
    noting->activations->note_input(noting->label);
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) {
    const auto* noting = static_cast<const Noting*>(data);
    noting->activations->note_page_load(noting->label);
  }
}

}  // namespace

bool activates_page(const GdkEvent* event) {
  switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN:
      return true;
    case GDK_KEY_PRESS:
      return event->key.is_modifier == 0 && event->key.keyval != GDK_KEY_Escape;
    default:
      return false;
  }
}

bool PageInputs::is_new_activation(const GdkEvent* event) {
  if (!activates_page(event)) {
    return false;
  }
  if (event->type != GDK_KEY_PRESS) {
    return true;
  }
  const std::pair key{event->key.time, event->key.hardware_keycode};
  if (m_last_key == key) {
    return false;
  }
  m_last_key = key;
  return true;
}

void note_user_activation(MainWindow& main_window, UserActivations& activations) {
  g_signal_connect_data(main_window.view, "event", G_CALLBACK(on_event),
                        new Noting{&activations, main_window.label, {}}, free_noting,
                        GConnectFlags{});
  g_signal_connect_data(main_window.view, "load-changed", G_CALLBACK(on_load_changed),
                        new Noting{&activations, main_window.label, {}}, free_noting,
                        GConnectFlags{});
}

}  // namespace krt::shell
