#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

namespace krt::shell {

// The window's own word when not even the failure page can be shown, because every web
// process it starts ends at once (a sandbox that cannot start, say): in place of the page, a
// title, why, and a Retry button. Holds the page's view and shows one or the other.
class FailurePanel {
 public:
  explicit FailurePanel(GtkWidget* view);
  FailurePanel(const FailurePanel&) = delete;
  FailurePanel& operator=(const FailurePanel&) = delete;

  // What the window holds: the page, or the panel in its place.
  GtkWidget* widget() const { return m_stack; }

  // Shows the panel, saying why the web process ended ("crashed" or "memory"); Retry hides
  // it and calls `retry`.
  void show(std::string_view reason, std::function<void()> retry);
  // Shows the page again.
  void hide();
  bool is_shown() const;

 private:
  static void on_retry(GtkButton* button, gpointer self);

  GtkWidget* m_stack;
  GtkWidget* m_view;
  GtkWidget* m_panel;
  GtkWidget* m_lead;
  GtkWidget* m_retry;
  std::function<void()> m_on_retry;
};

}  // namespace krt::shell
