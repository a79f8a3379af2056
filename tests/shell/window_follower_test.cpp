/*
 * Checks the conversions between the toolkit's logical pixels and physical ones at a whole-number
 * scale. Positions are signed and sizes are not, so the two have functions of their own and differ
 * in clamping and rounding.
 */
#include "shell/window_follower.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace krt::shell {
namespace {

constexpr std::int32_t kMinPosition = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMaxPosition = std::numeric_limits<std::int32_t>::max();
constexpr int kMaxInt = std::numeric_limits<int>::max();
constexpr int kMinInt = std::numeric_limits<int>::min();

// The product can exceed 32 bits and must be clamped, not wrapped. The largest int times 2 is
// 4294967294, too big for a position but still a valid size; times 3 it passes the size range as
// well. Negative sizes become 0.
TEST(WindowPixels, PhysicalPixelsAreLogicalOnesTimesTheScaleClampedToTheirRange) {
  struct {
    int logical;
    int scale;
    std::int32_t position;
    std::uint32_t size;
  } cases[] = {
      {0, 1, 0, 0},
      {640, 1, 640, 640},
      {640, 2, 1280, 1280},
      {-5, 2, -10, 0},
      {kMaxInt, 2, kMaxPosition, 4294967294u},
      {kMinInt, 3, kMinPosition, 0},
      {kMaxInt, 3, kMaxPosition, std::numeric_limits<std::uint32_t>::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_physical_position(c.logical, c.scale), c.position) << c.logical << "@" << c.scale;
    EXPECT_EQ(to_physical_size(c.logical, c.scale), c.size) << c.logical << "@" << c.scale;
  }
}

// Positions round down, not towards zero: -21 at scale 2 is -10.5 and gives -11. Sizes round down
// too but stay at least 1, so 1 at scale 2 gives position 0 and size 1.
TEST(WindowPixels, LogicalPositionsRoundTowardsTheTopLeftAndSizesNeverReachZero) {
  struct {
    std::int64_t physical;
    int scale;
    int position;  // for physical values that fit a position
    int size;      // for physical values that fit a size
  } cases[] = {
      {0, 1, 0, 1},
      {7, 1, 7, 7},
      {21, 2, 10, 10},
      {-21, 2, -11, 0},
      {-20, 2, -10, 0},
      {1, 2, 0, 1},
      {1281, 3, 427, 427},
      {-1, 3, -1, 0},
      {kMaxPosition, 1, kMaxInt, kMaxInt},
      {kMinPosition, 1, kMinInt, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_logical_position(static_cast<std::int32_t>(c.physical), c.scale), c.position)
        << c.physical << "@" << c.scale;
    // A negative value would turn into a huge one when cast to unsigned, so the size column of
    // those rows is a filler 0.
    if (c.physical >= 0) {
      EXPECT_EQ(to_logical_size(static_cast<std::uint32_t>(c.physical), c.scale), c.size)
          << c.physical << "@" << c.scale;
    }
  }
  // The largest physical size does not fit an int and has to be clamped to its maximum.
  EXPECT_EQ(to_logical_size(std::numeric_limits<std::uint32_t>::max(), 1), kMaxInt);
}

}  // namespace
}  // namespace krt::shell
