#include "shell/message_dialog.h"

#include <gtk/gtk.h>

namespace krt::shell {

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
