/*
 * Holds the page's view and a warning panel as the two children of one GtkStack, whose visible
 * child is the only record of which is showing. show() fills in the reason, stores the callback
 * and switches to the panel; a click on the button switches back and then runs that callback once.
 * hide() switches back too, but leaves the callback stored.
 */
#include "shell/failure_panel.h"

#include <string>
#include <utility>

#include "shell/shell_texts.h"

namespace krt::shell {

FailurePanel::FailurePanel(GtkWidget* view) : m_view(view) {
  const ShellTexts texts = shell_texts(base::program_language());
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-warning-symbolic", GTK_ICON_SIZE_DIALOG);
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 64);
  GtkWidget* title = gtk_label_new(texts.pages_keep_ending_title.c_str());
  PangoAttrList* large = pango_attr_list_new();
  pango_attr_list_insert(large, pango_attr_scale_new(PANGO_SCALE_XX_LARGE));
  pango_attr_list_insert(large, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(title), large);
  pango_attr_list_unref(large);
  atk_object_set_role(gtk_widget_get_accessible(title), ATK_ROLE_HEADING);
  m_lead = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(m_lead), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(m_lead), 60);
  gtk_label_set_justify(GTK_LABEL(m_lead), GTK_JUSTIFY_CENTER);
  m_retry = gtk_button_new_with_label(texts.retry.c_str());
  gtk_widget_set_halign(m_retry, GTK_ALIGN_CENTER);
  gtk_style_context_add_class(gtk_widget_get_style_context(m_retry), "suggested-action");

  m_panel = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_set_valign(m_panel, GTK_ALIGN_CENTER);
  gtk_widget_set_halign(m_panel, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(m_panel, 24);
  gtk_widget_set_margin_end(m_panel, 24);
  gtk_box_pack_start(GTK_BOX(m_panel), icon, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(m_panel), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(m_panel), m_lead, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(m_panel), m_retry, FALSE, FALSE, 6);

  m_stack = gtk_stack_new();
  // A GtkStack switches only to a child that is itself visible, so both are shown before the first
  // switch. The stack is left for the window to show.
  gtk_widget_show(m_view);
  gtk_widget_show_all(m_panel);
  gtk_stack_add_named(GTK_STACK(m_stack), m_view, "page");
  gtk_stack_add_named(GTK_STACK(m_stack), m_panel, "failure");
  gtk_stack_set_visible_child(GTK_STACK(m_stack), m_view);
  // The handler gets a bare pointer to this object, so the object must live as long as the button
  // can be clicked.
  g_signal_connect(m_retry, "clicked", G_CALLBACK(on_retry), this);
}

void FailurePanel::show(std::string_view reason, std::function<void()> retry) {
  const ShellTexts texts = shell_texts(base::program_language());
  gtk_label_set_text(GTK_LABEL(m_lead), texts.pages_keep_ending_lead(reason).c_str());
  m_on_retry = std::move(retry);
  gtk_stack_set_visible_child(GTK_STACK(m_stack), m_panel);
  gtk_widget_grab_focus(m_retry);
}

void FailurePanel::hide() {
  gtk_stack_set_visible_child(GTK_STACK(m_stack), m_view);
}

bool FailurePanel::is_shown() const {
  return gtk_stack_get_visible_child(GTK_STACK(m_stack)) == m_panel;
}

void FailurePanel::on_retry(GtkButton* /*button*/, gpointer self) {
  auto* panel = static_cast<FailurePanel*>(self);
  // Hidden before the callback runs: a retry that fails at once may call show(), and hiding
  // afterwards would cover that new panel.
  panel->hide();
  // The call may show the panel again, with a new callback.
  if (const std::function<void()> retry = std::exchange(panel->m_on_retry, nullptr)) {
    // Runs from a local copy, so a show() during the call can assign m_on_retry without destroying
    // the function being run.
    retry();
  }
}

}  // namespace krt::shell
