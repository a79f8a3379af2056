/*
 * Checks the rules that carry a live window's size, place and modes into its saved record and
 * back. Helpers build windows in each mode and a record with known numbers; tables of cases then
 * run one rule, or a series of rests, and compare the record. Between rests the caller keeps a
 * flag telling whether the window last filled the screen, and the rules read and update it along
 * with the record. Through it, the place a window had before it was maximized survives several
 * moves in a row.
 */
#include "window_state/window_state_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace krt::window_state {
namespace {

LiveWindow normal_at(std::int32_t x, std::int32_t y) {
  LiveWindow live;
  live.width = 900;
  live.height = 600;
  live.x = x;
  live.y = y;
  return live;
}

// The size differs from both the 900 by 600 of a normal window and the 800 by 500 of a saved
// record, so a test can tell which of them ended up in the record.
LiveWindow maximized_at(std::int32_t x, std::int32_t y) {
  LiveWindow live = normal_at(x, y);
  live.maximized = true;
  live.width = 1920;
  live.height = 1061;
  return live;
}

LiveWindow fullscreen_at(std::int32_t x, std::int32_t y) {
  LiveWindow live = normal_at(x, y);
  live.fullscreen = true;
  return live;
}

LiveWindow minimized_at(std::int32_t x, std::int32_t y) {
  LiveWindow live = normal_at(x, y);
  live.minimized = true;
  return live;
}

// The modes stay at their defaults; tests that need another mode set it afterwards.
WindowStateRecord saved(std::int32_t x, std::int32_t y, std::int32_t prev_x, std::int32_t prev_y) {
  WindowStateRecord record;
  record.width = 800;
  record.height = 500;
  record.x = x;
  record.y = y;
  record.prev_x = prev_x;
  record.prev_y = prev_y;
  return record;
}

TEST(WindowStateRules, RestoreMovesToTheSavedPlaceOrBeforeMaximizingOrNowhere) {
  const ScreenRect monitors[] = {{0, 0, 1920, 1080}};
  // A maximized window is moved to prev_x and prev_y, so that unmaximizing finds its earlier
  // place, but the monitor test still looks at x and y. In the last case (10, 20) lies on the
  // monitor, yet (5000, 3000) does not, and the window is not moved.
  struct {
    std::string_view name;
    WindowStateRecord record;
    bool maximized;
    std::optional<std::pair<std::int32_t, std::int32_t>> expected;
  } cases[] = {
      {"a normal window goes to its position", saved(150, 120, 10, 20), false, std::pair{150, 120}},
      {"a maximized window goes where it stood before", saved(0, 0, 150, 120), true,
       std::pair{150, 120}},
      {"a window off every monitor stays where it is placed", saved(5000, 3000, 10, 20), false,
       std::nullopt},
      {"the monitor test uses the saved position, not the earlier one", saved(5000, 3000, 10, 20),
       true, std::nullopt},
  };
  // The loop copies each case because it sets the mode in the record.
  for (auto c : cases) {
    c.record.maximized = c.maximized;
    EXPECT_EQ(restore_position(c.record, monitors), c.expected) << c.name;
  }
}

TEST(WindowStateRules, CurrentStateTakesEverythingButAnEmptySizeAndKeepsTheEarlierPosition) {
  WindowStateRecord record = saved(1, 2, 3, 4);
  LiveWindow live = maximized_at(40, 50);
  live.decorated = false;
  live.visible = false;
  record_current_state(record, live);
  // Unlike update_record_from_window, this takes size and position from a maximized window too.
  // The earlier position 3, 4 is left alone.
  WindowStateRecord expected = saved(40, 50, 3, 4);
  expected.width = 1920;
  expected.height = 1061;
  expected.maximized = true;
  expected.decorated = false;
  expected.visible = false;
  EXPECT_EQ(record, expected);

  live = normal_at(60, 70);
  // One zero side voids the whole size: the live width of 900 is not taken either, and 1920 by
  // 1061 stays. Position and modes are still updated.
  live.height = 0;
  record_current_state(record, live);
  EXPECT_EQ(record.width, 1920u);
  EXPECT_EQ(record.height, 1061u);
  EXPECT_EQ(record.x, 60);
  EXPECT_FALSE(record.maximized);
}

TEST(WindowStateRules, UpdatesTakeSizeAndPositionOnlyFromANormalWindow) {
  // The modes are copied in each case, while size and position depend on them. A maximized or
  // minimized window would give numbers that are useless for returning to normal, such as the
  // -32000 at which Windows places minimized windows. Full-screen does not block the copy. A zero
  // width blocks only the size: the position still becomes 10, 20 while 800 by 500 stays.
  struct {
    std::string_view name;
    LiveWindow live;
    WindowStateRecord expected;
  } cases[] = {
      {"normal: size and position, the earlier position stays", normal_at(300, 200),
       [] {
         auto r = saved(300, 200, 3, 4);
         r.width = 900;
         r.height = 600;
         return r;
       }()},
      {"maximized: only the mode", maximized_at(0, 0),
       [] {
         auto r = saved(150, 120, 3, 4);
         r.maximized = true;
         return r;
       }()},
      {"minimized: nothing but the modes, and it stays visible", minimized_at(-32000, -32000),
       saved(150, 120, 3, 4)},
      {"full-screen: size and position as the window has them", fullscreen_at(0, 0),
       [] {
         auto r = saved(0, 0, 3, 4);
         r.width = 900;
         r.height = 600;
         r.fullscreen = true;
         return r;
       }()},
      {"an empty size is not taken",
       [] {
         auto l = normal_at(10, 20);
         l.width = 0;
         return l;
       }(),
       saved(10, 20, 3, 4)},
      {"decorations and visibility follow the window",
       [] {
         auto l = minimized_at(10, 20);
         l.decorated = false;
         l.visible = false;
         return l;
       }(),
       [] {
         auto r = saved(150, 120, 3, 4);
         r.decorated = false;
         r.visible = false;
         return r;
       }()},
  };
  for (const auto& c : cases) {
    WindowStateRecord record = saved(150, 120, 3, 4);
    update_record_from_window(record, c.live);
    EXPECT_EQ(record, c.expected) << c.name;
  }
}

TEST(WindowStateRules, MovesKeepThePlaceBeforeTheLastMoveOfTheUsersOwn) {
  // One moment at which the window has come to rest. after_restore marks the rest caused by the
  // program's own restoring, which must not count as a move by the user.
  struct Rest {
    LiveWindow live;
    bool after_restore = false;
  };
  // The old position goes into prev unless the rest follows the restore or the window filled the
  // screen both before and now. Maximizing from (150, 120) by way of (-1, -1) to (0, 0) shows why:
  // the first step saves (150, 120), the second would overwrite it with (-1, -1) if the flag did
  // not hold it back. Leaving the maximized state is an ordinary move again and puts (0, 0) into
  // prev. A restored maximized window starts with the flag set, so its loaded prev lasts.
  struct {
    std::string_view name;
    WindowStateRecord start;
    bool start_filled_screen;
    std::vector<Rest> rests;
    std::int32_t x, y, prev_x, prev_y;
  } cases[] = {
      {"a move puts the old position into prev",
       saved(100, 100, 5, 5),
       false,
       {{normal_at(200, 150)}},
       200,
       150,
       100,
       100},
      {"two moves keep only the last old position",
       saved(100, 100, 5, 5),
       false,
       {{normal_at(200, 200)}, {normal_at(300, 300)}},
       300,
       300,
       200,
       200},
      {"the first rest after the restore is no move",
       saved(0, 0, 5, 5),
       false,
       {{normal_at(319, 107), true}},
       319,
       107,
       5,
       5},
      {"a rest at the same place (a resize) changes nothing",
       saved(100, 100, 5, 5),
       false,
       {{normal_at(100, 100)}},
       100,
       100,
       5,
       5},
      {"moves of a minimized window are ignored",
       saved(100, 100, 5, 5),
       false,
       {{minimized_at(-32000, -32000)}},
       100,
       100,
       5,
       5},
      {"maximizing keeps the place before it",
       saved(150, 120, 5, 5),
       false,
       {{maximized_at(0, 0)}},
       0,
       0,
       150,
       120},
      {"maximizing in steps still keeps the place before it",
       saved(150, 120, 5, 5),
       false,
       {{maximized_at(-1, -1)}, {maximized_at(0, 0)}},
       0,
       0,
       150,
       120},
      {"unmaximizing puts the maximized place into prev",
       saved(150, 120, 5, 5),
       false,
       {{maximized_at(-1, -1)}, {maximized_at(0, 0)}, {normal_at(150, 120)}},
       150,
       120,
       0,
       0},
      {"full-screen counts like maximized",
       saved(150, 120, 5, 5),
       false,
       {{fullscreen_at(3, 3)}, {fullscreen_at(0, 0)}},
       0,
       0,
       150,
       120},
      {"a restored maximized window keeps its earlier place",
       saved(0, 0, 150, 120),
       true,
       {{maximized_at(-1, -1), true}, {maximized_at(0, 0)}},
       0,
       0,
       150,
       120},
      {"a restored maximized window that rests unmaximized first",
       saved(0, 0, 150, 120),
       true,
       {{normal_at(150, 120), true}, {maximized_at(0, 0)}},
       0,
       0,
       150,
       120},
  };
  for (const auto& c : cases) {
    WindowStateRecord record = c.start;
    bool filled_screen = c.start_filled_screen;
    // Record and flag are carried from one rest to the next, so the order of the rests matters.
    for (const Rest& rest : c.rests) {
      follow_move(record, filled_screen, rest.live, rest.after_restore);
    }
    // The extra parentheses keep the preprocessor from splitting the braced lists at their commas.
    EXPECT_EQ((std::vector{record.x, record.y, record.prev_x, record.prev_y}),
              (std::vector{c.x, c.y, c.prev_x, c.prev_y}))
        << c.name;
    // Moves never touch the size or the modes.
    EXPECT_EQ(record.width, c.start.width) << c.name;
    EXPECT_EQ(record.maximized, c.start.maximized) << c.name;
  }
}

TEST(WindowStateRules, FollowMoveReportsWhetherTheRecordChanged) {
  WindowStateRecord record = saved(100, 100, 5, 5);
  bool filled_screen = false;
  // The calls build on each other. An unchanged place and a minimized window report false, so a
  // caller can tell that there is nothing new to save.
  EXPECT_FALSE(follow_move(record, filled_screen, normal_at(100, 100), false));
  EXPECT_FALSE(follow_move(record, filled_screen, minimized_at(1, 1), false));
  EXPECT_TRUE(follow_move(record, filled_screen, maximized_at(0, 0), false));
  EXPECT_TRUE(filled_screen);
  EXPECT_TRUE(follow_move(record, filled_screen, normal_at(100, 100), false));
  EXPECT_FALSE(filled_screen);
}

LiveWindow sized(LiveWindow live, std::uint32_t width, std::uint32_t height) {
  live.width = width;
  live.height = height;
  return live;
}

// The size to return to is the one the window last had at rest while neither maximized,
// minimized nor full-screen, whenever that was: a close while maximized cannot see it any
// more.
TEST(WindowStateRules, RestsTakeTheSizeOfANormalWindow) {
  // The size comes from rests, the maximized mode only from the update at close. That is why a
  // maximized rest alone leaves `maximized` false, and why closing while maximized still ends with
  // 1000 by 700. An at_close of {} means that the window is not closed.
  struct {
    std::string_view name;
    std::vector<LiveWindow> rests;
    std::optional<LiveWindow> at_close;
    std::uint32_t width, height;
    bool maximized;
  } cases[] = {
      {"a resize without a move", {sized(normal_at(100, 100), 1000, 700)}, {}, 1000, 700, false},
      {"a resize with a move", {sized(normal_at(40, 30), 1000, 700)}, {}, 1000, 700, false},
      {"resize, maximize, close",
       {sized(normal_at(100, 100), 1000, 700), maximized_at(0, 0)},
       maximized_at(0, 0),
       1000,
       700,
       true},
      {"resize, maximize, unmaximize, resize, maximize, close",
       {sized(normal_at(100, 100), 1000, 700), maximized_at(0, 0),
        sized(normal_at(100, 100), 1000, 700), sized(normal_at(100, 100), 640, 480),
        maximized_at(0, 0)},
       maximized_at(0, 0),
       640,
       480,
       true},
      {"maximized rests say nothing about the size", {maximized_at(0, 0)}, {}, 800, 500, false},
      {"nor do full-screen ones", {sized(fullscreen_at(0, 0), 1920, 1080)}, {}, 800, 500, false},
      {"nor minimized ones", {sized(minimized_at(100, 100), 1, 1)}, {}, 800, 500, false},
      {"an empty size is no size", {sized(normal_at(100, 100), 0, 700)}, {}, 800, 500, false},
      {"resize, minimize, close",
       {sized(normal_at(100, 100), 1000, 700), sized(minimized_at(100, 100), 1, 1)},
       sized(minimized_at(100, 100), 1, 1),
       1000,
       700,
       false},
  };
  for (const auto& c : cases) {
    WindowStateRecord record = saved(100, 100, 5, 5);
    bool filled_screen = false;
    for (const LiveWindow& rest : c.rests) {
      follow_rest(record, filled_screen, rest, false);
    }
    if (c.at_close) {
      update_record_from_window(record, *c.at_close);
    }
    EXPECT_EQ(record.width, c.width) << c.name;
    EXPECT_EQ(record.height, c.height) << c.name;
    EXPECT_EQ(record.maximized, c.maximized) << c.name;
  }
}

TEST(WindowStateRules, RestsFollowMovesAsMovesDo) {
  WindowStateRecord record = saved(100, 100, 5, 5);
  bool filled_screen = false;
  EXPECT_FALSE(follow_rest(record, filled_screen, sized(normal_at(100, 100), 800, 500), false));
  // Only the width differs, 810 against 800. follow_move would report nothing here, as the place
  // is the same; follow_rest must also report a change of size.
  EXPECT_TRUE(follow_rest(record, filled_screen, sized(normal_at(100, 100), 810, 500), false));
  EXPECT_TRUE(follow_rest(record, filled_screen, maximized_at(0, 0), false));
  EXPECT_EQ(std::pair(record.prev_x, record.prev_y), std::pair(100, 100));
  EXPECT_EQ(std::pair(record.x, record.y), std::pair(0, 0));
  EXPECT_TRUE(filled_screen);
  // Both the place and the size of this window differ from the record, but a minimized window
  // gives neither.
  EXPECT_FALSE(follow_rest(record, filled_screen, minimized_at(7, 7), false));
}

}  // namespace
}  // namespace krt::window_state
