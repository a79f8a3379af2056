#include "base/random_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

namespace krt::base {
namespace {

TEST(RandomName, HasTheLengthAskedForAndOnlyLowerCaseLettersAndDigits) {
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{1}, std::size_t{6}, std::size_t{12}, std::size_t{200}}) {
    const std::string name = random_name(length);
    EXPECT_EQ(name.size(), length);
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos)
        << name;
  }
}

TEST(RandomName, DrawsEveryCharacterAndRarelyTheSameNameTwice) {
  std::set<std::string> names;
  std::set<char> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string name = random_name(8);
    names.insert(name);
    seen.insert(name.begin(), name.end());
  }
  // 36 to the power of eight names: a repeat among 2000 draws is all but impossible.
  EXPECT_EQ(names.size(), 2000U);
  EXPECT_EQ(seen.size(), kRandomNameCharacters.size());
}

TEST(RandomName, DiffersBetweenThreads) {
  // Each thread seeds its own generator; two threads must not draw the same sequence.
  std::string first;
  std::string second;
  std::thread one([&first] { first = random_name(24); });
  std::thread two([&second] { second = random_name(24); });
  one.join();
  two.join();
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace krt::base
