/*
 * Checks zoom steps against a table and the accepted range at and beyond its ends.
 */
#include "shell/api/zoom_levels.h"

#include <gtest/gtest.h>

#include <limits>

namespace krt::shell {
namespace {

TEST(ZoomLevels, StepsGoThroughTheUsualLevelsAndStopAtTheEnds) {
  struct {
    double from;
    double in;
    double out;
  } cases[] = {
      {1.0, 1.1, 0.9},    {1.1, 1.2, 1.0}, {1.2, 1.33, 1.1}, {1.33, 1.5, 1.2}, {0.9, 1.0, 0.8},
      {0.5, 0.67, 0.3},   {0.3, 0.5, 0.3}, {3.0, 3.0, 2.4},  {2.4, 3.0, 2.0},  {1.25, 1.33, 1.2},
      {1.3333, 1.5, 1.2}, {0.1, 0.3, 0.3}, {5.0, 3.0, 3.0},
  };
  for (const auto& c : cases) {
    // From 1.25, between two levels, the steps lead to 1.33 and 1.2. 1.3333 counts as 1.33, and
    // 0.1 and 5.0 return to the nearest end in both directions.
    EXPECT_DOUBLE_EQ(zoom_in_from(c.from), c.in) << c.from;
    EXPECT_DOUBLE_EQ(zoom_out_from(c.from), c.out) << c.from;
  }
}

TEST(ZoomLevels, OnlyFiniteLevelsWithinTheRangeAreLevels) {
  EXPECT_TRUE(is_zoom_level(0.3));
  EXPECT_TRUE(is_zoom_level(1.0));
  EXPECT_TRUE(is_zoom_level(3.0));
  EXPECT_FALSE(is_zoom_level(0.2));
  EXPECT_FALSE(is_zoom_level(3.1));
  // NaN compares false with everything, so a test for "too small or too large" alone would accept
  // it.
  EXPECT_FALSE(is_zoom_level(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(is_zoom_level(std::numeric_limits<double>::infinity()));
}

}  // namespace
}  // namespace krt::shell
