#pragma once

// The zoom levels a reader steps through with Ctrl+plus and Ctrl+minus, as in a browser.
namespace krt::shell {

inline constexpr double kDefaultZoom = 1.0;

// The next level up or down from `current`, staying within 30 % and 300 %. A level between
// two steps (one set by a ratio of its own) moves to the nearest step in that direction.
double zoom_in_from(double current);
double zoom_out_from(double current);

// Whether `level` is one a page may be shown at: a finite number within 30 % and 300 %.
bool is_zoom_level(double level);

}  // namespace krt::shell
