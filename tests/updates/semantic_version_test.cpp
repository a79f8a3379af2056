#include "updates/semantic_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace krt::updates {
namespace {

TEST(SemanticVersion, ReadsEveryPartOfAVersion) {
  const auto version = parse_semantic_version("1.22.333-rc.1.x-y+build.007.z");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->major, "1");
  EXPECT_EQ(version->minor, "22");
  EXPECT_EQ(version->patch, "333");
  EXPECT_EQ(version->pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(version->build, (std::vector<std::string>{"build", "007", "z"}));
}

TEST(SemanticVersion, PrintsValidVersionsAsWritten) {
  const char* cases[] = {
      "0.0.0",
      "0.29.0",
      "1.2.3",
      "10.20.30",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-0.3.7",
      "1.0.0-x.7.z.92",
      "1.0.0-x-y-z.--",
      "1.0.0+20130313",
      "1.0.0-beta+exp.1",
      "1.0.0+001",
      "1.0.0-0A.is.legal",
      "99999999999999999999999.0.0",  // larger than any machine integer
  };
  for (const char* text : cases) {
    const auto version = parse_semantic_version(text);
    ASSERT_TRUE(version) << text;
    EXPECT_EQ(to_string(*version), text);
  }
}

TEST(SemanticVersion, RefusesTextsOutsideTheGrammar) {
  const char* cases[] = {
      "",
      "0.30",            // two numbers
      "1",               //
      "1.2.3.4",         // four numbers
      "01.0.0",          // leading zero in a number
      "1.02.0",          //
      "1.0.00",          //
      "1.0.0-",          // empty pre-release
      "1.0.0+",          // empty build metadata
      "1.0.0-01",        // leading zero in a numeric pre-release identifier
      "1.0.0-a..b",      // empty identifier
      "1.0.0-a.",        //
      "1.0.0+a..b",      //
      "1.0.0-alpha_1",   // character outside [0-9A-Za-z-]
      "1.0.0+a+b",       // "+" inside build metadata
      "1.0.0-a b",       //
      " 1.0.0",          // white space
      "1.0.0 ",          //
      "v1.0.0",          // "v" is the feed's convention, not the grammar's
      "-1.0.0",          //
      "1.-1.0",          //
      "1.0.0-\xc3\xa9",  // non-ASCII
      "1..0",            //
      "a.b.c",           //
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parse_semantic_version(text)) << '"' << text << '"';
  }
}

TEST(SemanticVersion, IgnoresLeadingVCharactersWhereTheFeedAllowsThem) {
  struct {
    const char* input;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"v1.4.0", "1.4.0"},  {"vv0.29.1", "0.29.1"},
      {"1.4.0", "1.4.0"},   {"v1.4.0-rc.1+b", "1.4.0-rc.1+b"},
      {"V1.4.0", nullptr},  // upper case is not stripped
      {"v", nullptr},       {"", nullptr},
      {"v 1.4.0", nullptr}, {"1.4.0v", nullptr},
  };
  for (const auto& c : cases) {
    const auto version = parse_version_after_v(c.input);
    if (c.expected == nullptr) {
      EXPECT_FALSE(version) << c.input;
    } else {
      ASSERT_TRUE(version) << c.input;
      EXPECT_EQ(to_string(*version), c.expected);
    }
  }
}

TEST(SemanticVersion, StripsOnlyLeadingVCharacters) {
  EXPECT_EQ(strip_leading_v("vvv1.0.0v"), "1.0.0v");
  EXPECT_EQ(strip_leading_v("vvv"), "");
  EXPECT_EQ(strip_leading_v("1.0.0"), "1.0.0");
}

std::weak_ordering order_of(const char* a, const char* b) {
  const auto left = parse_semantic_version(a);
  const auto right = parse_semantic_version(b);
  if (!left || !right) {
    ADD_FAILURE() << "not a version: " << a << " or " << b;
    return std::weak_ordering::equivalent;
  }
  return compare_versions(*left, *right);
}

TEST(SemanticVersion, OrdersByPrecedenceThenBuildMetadata) {
  // Each pair: the first ranks strictly below the second.
  struct {
    const char* lower;
    const char* higher;
  } cases[] = {
      // Numbers, by value.
      {"1.0.0", "2.0.0"},
      {"2.0.0", "2.1.0"},
      {"2.1.0", "2.1.1"},
      {"1.9.0", "1.10.0"},
      {"0.29.0", "0.29.1"},
      {"0.29.9", "0.30.0"},
      {"18446744073709551615.0.0", "18446744073709551616.0.0"},
      // Pre-release ranks below the release.
      {"0.29.0-rc.1", "0.29.0"},
      {"1.0.0-rc.1+build.1", "1.0.0"},
      // The chain of Semantic Versioning 2.0.0, item 11.
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      // Pre-release identifiers: numeric below alphanumeric, ASCII order for text.
      {"1.0.0-9", "1.0.0-a"},
      {"1.0.0-B", "1.0.0-a"},
      {"1.0.0-a-b", "1.0.0-ab"},
      // The pre-release decides before build metadata is looked at.
      {"1.0.0-alpha+zzz", "1.0.0-alpha.1"},
      // Build metadata as the last tie-break.
      {"0.29.0", "0.29.0+1"},
      {"0.29.0", "0.29.0+build.5"},
      {"0.29.0-rc.1", "0.29.0-rc.1+a"},
      {"0.29.0+1", "0.29.0+2"},
      {"0.29.0+2", "0.29.0+10"},
      {"0.29.0+9", "0.29.0+a"},
      {"0.29.0+a", "0.29.0+a.1"},
      {"0.29.0+a", "0.29.0+b"},
      {"0.29.0+build.5", "0.29.1"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(order_of(c.lower, c.higher) < 0) << c.lower << " < " << c.higher;
    EXPECT_TRUE(order_of(c.higher, c.lower) > 0) << c.higher << " > " << c.lower;
  }
}

TEST(SemanticVersion, TreatsEqualAndValueEqualVersionsAsEquivalent) {
  struct {
    const char* a;
    const char* b;
    bool equal;  // the same fields, identifier for identifier
  } cases[] = {
      {"0.29.0", "0.29.0", true},
      {"1.0.0-rc.1", "1.0.0-rc.1", true},
      {"1.0.0+build.5", "1.0.0+build.5", true},
      {"1.0.0+01", "1.0.0+1", false},  // numerically the same, written differently
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(order_of(c.a, c.b) == 0) << c.a << " ~ " << c.b;
    EXPECT_EQ(*parse_semantic_version(c.a) == *parse_semantic_version(c.b), c.equal)
        << c.a << " == " << c.b;
  }
}

}  // namespace
}  // namespace krt::updates
