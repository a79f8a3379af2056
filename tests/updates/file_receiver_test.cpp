#include "updates/file_receiver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "chunked_body.h"

namespace krt::updates {
namespace {

using test_support::kKiB;
using test_support::kMiB;

TEST(FileReceiver, KeepsEveryByteAndTakesTheirDigest) {
  // The digest is taken on a second thread for large announced bodies, as the pieces arrive
  // otherwise, and on the receiving thread after the buffer had to grow.
  struct {
    const char* name;
    std::optional<std::uint64_t> announced;
    std::size_t size;
    std::size_t piece;
  } cases[] = {
      {"large, announced exactly", 24 * kMiB, 24 * kMiB, 16 * kKiB},
      {"large, announced exactly, odd pieces", 9 * kMiB + 3, 9 * kMiB + 3, 16 * kKiB - 5},
      {"large, announced shorter: grows in the middle", 6 * kMiB, 15 * kMiB + 1, 16 * kKiB},
      {"large, announced longer", 32 * kMiB, 5 * kMiB, 64 * kKiB},
      {"large, nothing announced", std::nullopt, 12 * kMiB + 9, 16 * kKiB},
      {"small, announced", 5000, 5000, 1000},
      {"small, nothing announced", std::nullopt, 999, 7},
      {"empty", std::nullopt, 0, 1},
  };
  for (const auto& c : cases) {
    const std::string body = test_support::patterned_body(c.size);
    for (const bool take_digest : {true, false}) {
      FileReceiver receiver(take_digest);
      if (c.announced) {
        receiver.announced_length(*c.announced);
      }
      for (std::size_t at = 0; at < body.size(); at += c.piece) {
        ASSERT_TRUE(receiver.take(std::string_view(body).substr(at, c.piece))) << c.name;
      }
      const auto digest = receiver.finish_digest();
      EXPECT_TRUE(receiver.bytes() == body) << c.name;
      ASSERT_EQ(digest.has_value(), take_digest) << c.name;
      if (digest) {
        EXPECT_EQ(*digest, blake2b_digest(body)) << c.name;
      }
    }
  }
}

TEST(FileReceiver, EndsItsFollowerWhenDroppedEarly) {
  // A download that fails half-way drops the receiver without finishing it.
  const std::string body = test_support::patterned_body(2 * kMiB);
  FileReceiver receiver(true);
  receiver.announced_length(64 * kMiB);
  ASSERT_TRUE(receiver.take(body));
  EXPECT_TRUE(receiver.bytes() == body);
}

}  // namespace
}  // namespace krt::updates
