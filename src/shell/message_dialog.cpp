#include "shell/message_dialog.h"

#include <gtk/gtk.h>

#include "base/glib_holders.h"

namespace krt::shell {
namespace {

// The tallest message shown whole when no screen can be asked, in pixels.
constexpr int kFallbackMessageHeight = 400;

// The tallest message shown whole: half the height of the screen's work area, which leaves
// room for the title, the buttons and the window manager's frame on any screen.
int tallest_message() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) {
    return kFallbackMessageHeight;
  }
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) {
    return kFallbackMessageHeight;
  }
  GdkRectangle work_area{};
  gdk_monitor_get_workarea(monitor, &work_area);
  return work_area.height / 2;
}

// GTK makes a message dialog as tall as its message, however tall that is; a message of many
// lines would push the dialog and its buttons off the screen. Such a message goes into an
// area that scrolls, as tall as the tallest message shown whole; a shorter one stays as GTK
// lays it out.
void fit_message_to_screen(GtkMessageDialog* dialog) {
  GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
  const base::GUniquePtr<GList> children(gtk_container_get_children(GTK_CONTAINER(area)));
  // The message area holds the message's label first.
  if (!children || !GTK_IS_LABEL(children->data)) {
    return;
  }
  const base::GObjectPtr<GtkWidget> label(GTK_WIDGET(children->data));
  gint width = 0;
  gint height = 0;
  gtk_widget_get_preferred_width(label.get(), nullptr, &width);
  gtk_widget_get_preferred_height_for_width(label.get(), width, nullptr, &height);
  const int tallest = tallest_message();
  if (height <= tallest) {
    return;
  }
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  GtkScrolledWindow* window = GTK_SCROLLED_WINDOW(scrolled);
  gtk_scrolled_window_set_policy(window, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_width(window, TRUE);
  gtk_scrolled_window_set_propagate_natural_height(window, TRUE);
  gtk_scrolled_window_set_max_content_height(window, tallest);
  gtk_container_remove(GTK_CONTAINER(area), label.get());
  gtk_container_add(GTK_CONTAINER(scrolled), label.get());
  gtk_box_pack_start(GTK_BOX(area), scrolled, TRUE, TRUE, 0);
  gtk_box_reorder_child(GTK_BOX(area), scrolled, 0);
  gtk_widget_show(scrolled);
}

}  // namespace

std::optional<std::size_t> run_message_dialog(DialogKind kind, std::string_view title,
                                              std::string_view message,
                                              const std::vector<std::string>& buttons) {
  const GtkMessageType type = kind == DialogKind::Warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type,
                                             buttons.empty() ? GTK_BUTTONS_OK : GTK_BUTTONS_NONE,
                                             "%s", std::string(message).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<gint>(i));
  }
  fit_message_to_screen(GTK_MESSAGE_DIALOG(dialog));
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (buttons.empty()) {
    return response == GTK_RESPONSE_OK ? std::optional<std::size_t>(0) : std::nullopt;
  }
  if (response >= 0 && static_cast<std::size_t>(response) < buttons.size()) {
    return static_cast<std::size_t>(response);
  }
  return std::nullopt;
}

}  // namespace krt::shell
