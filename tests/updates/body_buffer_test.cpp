/*
 * Checks BodyBuffer as a growing store of bytes: patterned bodies go in piece by piece, and the
 * tests compare contents, size, capacity and address. The announced length is only a hint, which
 * may be wrong or absurd without changing what is stored. The address checks show where bytes must
 * stay put, as when reserved room is filled or a buffer is moved.
 */
#include "updates/body_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chunked_body.h"

namespace krt::updates {
namespace {

using test_support::kKiB;
using test_support::kMiB;
constexpr std::uintptr_t kLargePage = 2 * kMiB;

// Appends `body` in pieces of `piece` bytes, as a transfer hands them over.
testing::AssertionResult append_in_pieces(BodyBuffer& buffer, std::string_view body,
                                          std::size_t piece) {
  // substr shortens the last piece, so the body need not be a multiple of `piece`. An empty body
  // appends nothing, and a `piece` of zero would never end the loop.
  for (std::size_t at = 0; at < body.size(); at += piece) {
    if (!buffer.append(body.substr(at, piece))) {
      return testing::AssertionFailure() << "append failed at " << at;
    }
  }
  return testing::AssertionSuccess();
}

TEST(BodyBuffer, HoldsTheBodyWhateverTheAnnouncedLength) {
  struct {
    const char* name;
    std::optional<std::uint64_t> announced;
    std::size_t size;
    std::size_t piece;
  } cases[] = {
      {"announced exactly, large", 9 * kMiB, 9 * kMiB, 16 * kKiB},
      {"announced exactly, small", 1000, 1000, 100},
      {"nothing announced, grows many times", std::nullopt, 11 * kMiB + 7, 16 * kKiB + 3},
      {"nothing announced, one byte pieces", std::nullopt, 300 * kKiB + 1, 1},
      {"announced shorter than the body", 3 * kMiB, 7 * kMiB + 5, 512 * kKiB},
      {"announced far shorter than the body", 10, 5 * kMiB, 64 * kKiB},
      {"announced longer than the body", 20 * kMiB, 3 * kMiB + 1, 16 * kKiB},
      {"announced but empty body", 4 * kMiB, 0, 1},
      {"announced more than any memory", std::uint64_t{1} << 60, 2 * kMiB + 9, 100 * kKiB},
      {"piece larger than the whole first room", std::nullopt, 6 * kMiB, 6 * kMiB},
  };
  for (const auto& c : cases) {
    const std::string body = test_support::patterned_body(c.size);
    BodyBuffer buffer;
    if (c.announced) {
      buffer.reserve_announced(*c.announced);
    }
    ASSERT_TRUE(append_in_pieces(buffer, body, c.piece)) << c.name;
    EXPECT_EQ(buffer.size(), body.size()) << c.name;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two bodies of several megabytes.
    EXPECT_TRUE(buffer.view() == body) << c.name;
    EXPECT_GE(buffer.capacity(), buffer.size()) << c.name;
    EXPECT_EQ(buffer.empty(), body.empty()) << c.name;
  }
}

TEST(BodyBuffer, ReservesTheAnnouncedLengthOnceAndOnlyWhenItIsSane) {
  struct {
    const char* name;
    std::uint64_t announced;
    bool reserved;
  } cases[] = {
      {"twenty megabytes", 20'000'000, true},
      {"one byte", 1, true},
      {"zero", 0, false},
      {"more than the machine's memory", std::uint64_t{1} << 62, false},
      {"the largest length", UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    BodyBuffer buffer;
    buffer.reserve_announced(c.announced);
    // The second condition is for the announced length zero: a capacity of 0 is also >= 0 and
    // would otherwise count as reserved.
    EXPECT_EQ(buffer.capacity() >= c.announced && buffer.capacity() > 0, c.reserved) << c.name;
    // Filling the reserved room does not move the buffer.
    if (c.reserved) {
      const char* before = buffer.data();
      ASSERT_TRUE(append_in_pieces(
          buffer, test_support::patterned_body(static_cast<std::size_t>(c.announced)), kMiB));
      EXPECT_EQ(buffer.data(), before) << c.name;
    }
  }
}

TEST(BodyBuffer, LargeRoomStartsOnALargePageBoundaryAlsoAfterGrowing) {
  BodyBuffer buffer;
  buffer.reserve_announced(3 * kMiB);
  const std::string body = test_support::patterned_body(13 * kMiB);
  // The first 3 MiB just fill the announced room; the 10 MiB that follow force the buffer to grow,
  // and the boundary must hold again at the new address.
  ASSERT_TRUE(append_in_pieces(buffer, std::string_view(body).substr(0, 3 * kMiB), kMiB));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % kLargePage, 0U);
  ASSERT_TRUE(append_in_pieces(buffer, std::string_view(body).substr(3 * kMiB), kMiB));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % kLargePage, 0U);
  EXPECT_EQ(buffer.capacity() % kLargePage, 0U);
  EXPECT_TRUE(buffer.view() == body);
}

TEST(BodyBuffer, MovesWithoutCopyingAndLeavesTheSourceEmpty) {
  const std::string body = test_support::patterned_body(5 * kMiB);
  BodyBuffer first;
  ASSERT_TRUE(append_in_pieces(first, body, 64 * kKiB));
  const char* bytes = first.data();

  BodyBuffer second(std::move(first));
  EXPECT_EQ(second.data(), bytes);
  EXPECT_TRUE(second.view() == body);
  EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is tested
  EXPECT_EQ(first.capacity(), 0U);

  BodyBuffer third;
  // Gives the target bytes of its own, so the assignment has to replace them and not merely fill
  // an empty buffer.
  ASSERT_TRUE(third.append("replaced"));
  third = std::move(second);
  EXPECT_EQ(third.data(), bytes);
  EXPECT_TRUE(third.view() == body);
  EXPECT_TRUE(second.empty());  // NOLINT(bugprone-use-after-move)

  // A moved-from buffer is usable again.
  ASSERT_TRUE(second.append("again"));
  EXPECT_EQ(second.view(), "again");
}

TEST(BodyBuffer, PassesAsTheBytesItHolds) {
  BodyBuffer buffer;
  // The literal is split because a hex escape takes every hex digit after it, and the E would
  // become part of the number.
  ASSERT_TRUE(
      buffer.append("\x7f"
                    "ELF"));
  // The length is given because a view made from the bare literal would end at its leading NUL.
  ASSERT_TRUE(buffer.append(std::string_view("\0\1", 2)));
  const std::string_view bytes = buffer;
  EXPECT_EQ(bytes, std::string_view("\x7f"
                                    "ELF\0\1",
                                    6));
}

}  // namespace
}  // namespace krt::updates
