#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace krt::shell {

// The bar under the page that finds text in it: matches are highlighted as the user types,
// case-insensitively and wrapping round, and the bar tells which match is shown of how many.
// Enter and F3 go to the next match, Shift with either to the previous one, Escape closes the
// bar and gives the page the focus back.
class FindBar {
 public:
  explicit FindBar(WebKitWebView* view);
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  // The bar's widget, to be placed in the window (hidden until opened).
  GtkWidget* widget() const { return m_revealer; }

  // Shows the bar and puts the focus in its field, with the text there selected.
  void open();
  void close();
  bool is_open() const;
  // The next or previous match; opens the bar when it is closed.
  void find_next();
  void find_previous();
  // The view is about to go: its find controller no longer reaches the bar.
  void forget_view();

 private:
  static void on_changed(GtkSearchEntry* entry, gpointer self);
  static void on_found(WebKitFindController* controller, guint count, gpointer self);
  static void on_not_found(WebKitFindController* controller, gpointer self);
  static gboolean on_key(GtkWidget* entry, GdkEventKey* event, gpointer self);

  void search();
  void step(int direction);
  void show_position();

  WebKitWebView* m_view;
  WebKitFindController* m_controller;
  GtkWidget* m_revealer;
  GtkWidget* m_entry;
  GtkWidget* m_position;
  std::string m_text;
  unsigned m_count = 0;
  unsigned m_current = 0;        // 1-based; 0 while nothing is found
  unsigned m_steps_pending = 0;  // steps the engine has not answered yet
};

}  // namespace krt::shell
