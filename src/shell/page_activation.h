#pragma once

#include <gdk/gdk.h>

#include <optional>
#include <utility>

#include "shell/main_window.h"
#include "shell/user_activation.h"

namespace krt::shell {

// Whether an event the window system delivered is an input that lets a page open something:
// a mouse button pressed, a key pressed other than a lone modifier or Escape (as in a browser,
// where Escape ends things rather than starting them), or a touch that begins.
bool activates_page(const GdkEvent* event);

// Picks the inputs that let a page open something out of the events one view receives. The
// view hands a key press the page left alone back to the window, which delivers that copy to
// the view once more: the copy is the same input, known by its time and key, and counts once.
class PageInputs {
 public:
  bool is_new_activation(const GdkEvent* event);

 private:
  // The time and hardware key code of the last key press that counted.
  std::optional<std::pair<guint32, guint16>> m_last_key;
};

// Tells `activations` of every such input to the window's view and of every page that
// commits in it. The handler runs before the view's own and passes every event on, so it sees
// the inputs the page takes as well as those it leaves. `activations` must outlive the window.
void note_user_activation(MainWindow& main_window, UserActivations& activations);

}  // namespace krt::shell
