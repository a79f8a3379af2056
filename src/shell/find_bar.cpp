/*
 * Runs a search bar for a web view on top of WebKit's find controller. Text typed in the entry
 * starts a search, whose answer comes back later as a signal with the number of matches. The
 * buttons and keys then move through the matches, and the bar works out the current position
 * itself. Answers to a search and to a move arrive through the same signal, so a counter of
 * pending moves tells them apart.
 */
#include "shell/find_bar.h"

#include "shell/shell_texts.h"

namespace krt::shell {
namespace {

// Wrapping in the engine has to agree with step(), which also goes round at both ends.
constexpr guint kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// More matches than anyone steps through; the count shows this many at most.
constexpr guint kMaxMatches = 1000;

// The button shows only an icon, so the tooltip text is also set as its accessible name for screen
// readers.
GtkWidget* icon_button(const char* icon, const std::string& tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, tooltip.c_str());
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  AtkObject* accessible = gtk_widget_get_accessible(button);
  atk_object_set_name(accessible, tooltip.c_str());
  return button;
}

}  // namespace

FindBar::FindBar(WebKitWebView* view)
    : m_view(view), m_controller(webkit_web_view_get_find_controller(view)) {
  const ShellTexts texts = shell_texts(base::program_language());
  m_entry = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(m_entry), texts.find_in_page.c_str());
  gtk_entry_set_width_chars(GTK_ENTRY(m_entry), 28);
  atk_object_set_name(gtk_widget_get_accessible(m_entry), texts.find_in_page.c_str());
  m_position = gtk_label_new("");
  gtk_label_set_width_chars(GTK_LABEL(m_position), 12);
  GtkWidget* previous = icon_button("go-up-symbolic", texts.previous_match);
  GtkWidget* next = icon_button("go-down-symbolic", texts.next_match);
  GtkWidget* done = icon_button("window-close-symbolic", texts.close_find_bar);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_margin_start(row, 8);
  gtk_widget_set_margin_end(row, 8);
  gtk_widget_set_margin_top(row, 4);
  gtk_widget_set_margin_bottom(row, 4);
  gtk_box_pack_start(GTK_BOX(row), m_entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), previous, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), next, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), m_position, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(row), done, FALSE, FALSE, 0);

  m_revealer = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(m_revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
  gtk_container_add(GTK_CONTAINER(m_revealer), row);

  // Every handler gets a plain pointer to this bar, so the bar must stay at its address for as
  // long as they can fire.
  g_signal_connect(m_entry, "search-changed", G_CALLBACK(on_changed), this);
  g_signal_connect(m_entry, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect_swapped(previous, "clicked",
                           G_CALLBACK(+[](FindBar* bar) { bar->find_previous(); }), this);
  g_signal_connect_swapped(next, "clicked", G_CALLBACK(+[](FindBar* bar) { bar->find_next(); }),
                           this);
  g_signal_connect_swapped(done, "clicked", G_CALLBACK(+[](FindBar* bar) { bar->close(); }), this);
  g_signal_connect(m_controller, "found-text", G_CALLBACK(on_found), this);
  g_signal_connect(m_controller, "failed-to-find-text", G_CALLBACK(on_not_found), this);
}

// Reads the state the revealer is heading for, so it changes as soon as a slide starts, not when
// it ends.
bool FindBar::is_open() const {
  return gtk_revealer_get_reveal_child(GTK_REVEALER(m_revealer)) != FALSE;
}

void FindBar::open() {
  gtk_widget_show_all(m_revealer);
  gtk_revealer_set_reveal_child(GTK_REVEALER(m_revealer), TRUE);
  gtk_widget_grab_focus(m_entry);
  // Selects the old text, so that typing replaces it.
  gtk_editable_select_region(GTK_EDITABLE(m_entry), 0, -1);
  if (!m_text.empty()) {
    search();
  }
}

// The text is kept, so the next open() searches for it again; with the count at zero, step() does
// nothing until that answer arrives.
void FindBar::close() {
  webkit_find_controller_search_finish(m_controller);
  gtk_revealer_set_reveal_child(GTK_REVEALER(m_revealer), FALSE);
  m_count = 0;
  m_current = 0;
  gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

// On a closed bar this only opens it and repeats the last search, without moving a match further.
void FindBar::find_next() {
  if (!is_open()) {
    open();
    return;
  }
  step(+1);
}

void FindBar::find_previous() {
  if (!is_open()) {
    open();
    return;
  }
  step(-1);
}

// The label keeps its old text until the engine answers, except for an empty text, which gets no
// search and clears it at once.
void FindBar::search() {
  m_count = 0;
  m_current = 0;
  m_steps_pending = 0;
  if (m_text.empty()) {
    webkit_find_controller_search_finish(m_controller);
    show_position();
    return;
  }
  webkit_find_controller_search(m_controller, m_text.c_str(), kFindOptions, kMaxMatches);
}

void FindBar::step(int direction) {
  if (m_text.empty() || m_count == 0) {
    return;
  }
  // The engine moves the highlight and answers with the count again; the position is kept
  // here, since the engine does not report it.
  if (direction > 0) {
    // Positions run from 1 to the count: with 5 matches, 4 becomes 5 and 5 becomes 1.
    m_current = m_current % m_count + 1;
    ++m_steps_pending;
    webkit_find_controller_search_next(m_controller);
  } else {
    // Backwards, 1 becomes 5 of 5.
    m_current = m_current <= 1 ? m_count : m_current - 1;
    ++m_steps_pending;
    webkit_find_controller_search_previous(m_controller);
  }
  show_position();
}

void FindBar::show_position() {
  const ShellTexts texts = shell_texts(base::program_language());
  std::string text;
  if (m_count > 0) {
    // An empty entry leaves the label blank rather than reporting no matches.
    text = texts.match_position(m_current, m_count);
  } else if (!m_text.empty()) {
    text = texts.no_matches;
  }
  gtk_label_set_text(GTK_LABEL(m_position), text.c_str());
}

void FindBar::on_changed(GtkSearchEntry* entry, gpointer self) {
  auto* bar = static_cast<FindBar*>(self);
  bar->m_text = gtk_entry_get_text(GTK_ENTRY(entry));
  bar->search();
}

void FindBar::on_found(WebKitFindController* /*controller*/, guint count, gpointer self) {
  auto* bar = static_cast<FindBar*>(self);
  // The answer to a step counts only the match moved to; the count stays the search's.
  if (bar->m_steps_pending > 0) {
    --bar->m_steps_pending;
    return;
  }
  bar->m_count = count;
  // A new search has set the position to 0, so it starts at 1; a position beyond a smaller count
  // also returns to 1.
  if (bar->m_current == 0 || bar->m_current > count) {
    bar->m_current = 1;
  }
  bar->show_position();
}

void FindBar::on_not_found(WebKitFindController* /*controller*/, gpointer self) {
  auto* bar = static_cast<FindBar*>(self);
  bar->m_count = 0;
  bar->m_current = 0;
  bar->show_position();
}

// Returning TRUE keeps a handled key from the entry's own handling; other keys go on to it as
// typing.
gboolean FindBar::on_key(GtkWidget* /*entry*/, GdkEventKey* event, gpointer self) {
  auto* bar = static_cast<FindBar*>(self);
  const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
  switch (event->keyval) {
    case GDK_KEY_Escape:
      bar->close();
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_F3:
      bar->step(shift ? -1 : +1);
      return TRUE;
    default:
      return FALSE;
  }
}

// Cuts only the controller's signals; the handlers on the bar's own widgets stay connected.
void FindBar::forget_view() {
  g_signal_handlers_disconnect_by_data(m_controller, this);
}

}  // namespace krt::shell
