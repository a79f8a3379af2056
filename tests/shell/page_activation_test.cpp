/*
 * Checks which GDK events count as the user activating a page, and that one key press is counted
 * once. Small builders make bare events by hand, so no window or display input is involved. The
 * first test passes single events to activates_page, which judges each by itself; the second feeds
 * short sequences to a PageInputs object, whose answer also depends on what it was given before.
 */
#include "shell/page_activation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <vector>

namespace krt::shell {
namespace {

using EventHolder = std::unique_ptr<GdkEvent, decltype(&gdk_event_free)>;

EventHolder event_of(GdkEventType type) {
  // gdk_event_new zeroes the remaining fields, so a builder fills in only what its case is about.
  // The event must be released with gdk_event_free, which the holder carries as its deleter.
  return EventHolder(gdk_event_new(type), &gdk_event_free);
}

EventHolder button(GdkEventType type, guint number) {
  EventHolder event = event_of(type);
  // GdkEvent is a union, so this member may be written only when the type is one of the button
  // events.
  event->button.button = number;
  return event;
}

EventHolder key(GdkEventType type, guint keyval, bool modifier) {
  EventHolder event = event_of(type);
  event->key.keyval = keyval;
  // No keymap is at work here, so the flag that marks Shift or Control must be set by hand; the
  // keyval alone does not set it.
  event->key.is_modifier = modifier ? 1 : 0;
  return event;
}

// A key press at `time` (milliseconds of the window system) of the key with `code`.
EventHolder key_at(guint32 time, guint16 code, guint keyval) {
  EventHolder event = key(GDK_KEY_PRESS, keyval, false);
  event->key.time = time;
  event->key.hardware_keycode = code;
  return event;
}

EventHolder click_at(guint32 time) {
  EventHolder event = button(GDK_BUTTON_PRESS, 1);
  event->button.time = time;
  return event;
}

TEST(ActivatesPage, PressesOfButtonsAndKeysAndBeginningTouchesCount) {
  // The holders can be moved but not copied, so the cases sit in a plain array: a std::vector
  // filled from an initializer list would have to copy them.
  struct {
    std::string_view name;
    EventHolder event;
    bool activates;
  } cases[] = {
      {"a left button press", button(GDK_BUTTON_PRESS, 1), true},
      {"a right button press", button(GDK_BUTTON_PRESS, 3), true},
      {"the back button", button(GDK_BUTTON_PRESS, 8), true},
      // A double click's first press came as a press of its own.
      {"the double-click report", button(GDK_2BUTTON_PRESS, 1), false},
      {"a button release", button(GDK_BUTTON_RELEASE, 1), false},
      {"a letter key", key(GDK_KEY_PRESS, GDK_KEY_k, false), true},
      {"the Return key", key(GDK_KEY_PRESS, GDK_KEY_Return, false), true},
      {"a function key", key(GDK_KEY_PRESS, GDK_KEY_F5, false), true},
      {"the Escape key", key(GDK_KEY_PRESS, GDK_KEY_Escape, false), false},
      {"Shift alone", key(GDK_KEY_PRESS, GDK_KEY_Shift_L, true), false},
      {"Control alone", key(GDK_KEY_PRESS, GDK_KEY_Control_R, true), false},
      {"a key released", key(GDK_KEY_RELEASE, GDK_KEY_k, false), false},
      {"a touch that begins", event_of(GDK_TOUCH_BEGIN), true},
      {"a touch that moves", event_of(GDK_TOUCH_UPDATE), false},
      {"a touch that ends", event_of(GDK_TOUCH_END), false},
      {"the pointer moving", event_of(GDK_MOTION_NOTIFY), false},
      {"the wheel", event_of(GDK_SCROLL), false},
      {"the pointer entering", event_of(GDK_ENTER_NOTIFY), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(activates_page(c.event.get()), c.activates) << c.name;
  }
}

// A repeat is recognised by time and hardware code together: after (100, 45), another (100, 45) is
// refused, while (180, 45) and (100, 44) count. A click at 110 in between does not make the object
// forget the key, so the late copy of (100, 45) is still refused.
TEST(PageInputs, AKeyPressTheViewHandsBackCountsOnce) {
  enum class Kind { Key, Click };
  struct Seen {
    Kind kind;
    guint32 time;
    guint16 code;
    bool counts;
  };
  struct {
    std::string_view name;
    std::vector<Seen> events;
  } cases[] = {
      {"the copy of a key press the view hands back",
       {{Kind::Key, 100, 45, true}, {Kind::Key, 100, 45, false}}},
      {"the same key pressed again", {{Kind::Key, 100, 45, true}, {Kind::Key, 180, 45, true}}},
      {"another key at the same moment", {{Kind::Key, 100, 45, true}, {Kind::Key, 100, 44, true}}},
      {"a key pressed again after another",
       {{Kind::Key, 100, 45, true}, {Kind::Key, 150, 44, true}, {Kind::Key, 200, 45, true}}},
      {"a click before the copy comes back",
       {{Kind::Key, 100, 45, true}, {Kind::Click, 110, 0, true}, {Kind::Key, 100, 45, false}}},
  };
  for (const auto& c : cases) {
    // Each case needs a new object, since a key remembered from the case before could swallow its
    // first press.
    PageInputs inputs;
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      const Seen& seen = c.events[i];
      // All key events carry the same keyval, so time and code are the only things that can tell
      // them apart.
      const EventHolder event =
          seen.kind == Kind::Key ? key_at(seen.time, seen.code, GDK_KEY_k) : click_at(seen.time);
      EXPECT_EQ(inputs.is_new_activation(event.get()), seen.counts) << c.name << ", event " << i;
    }
  }
}

}  // namespace
}  // namespace krt::shell
