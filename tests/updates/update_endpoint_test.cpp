/*
 * Checks how the address of the update feed is built from a server origin and how installation
 * facts are put into URLs. Each test walks a table of inputs and expected results through one
 * function. Two tests cover acceptance and refusal of origins, while the encoding test fixes the
 * escaping of versions that the substitution test then meets inside whole URLs.
 */
#include "updates/check_for_update.h"

#include <gtest/gtest.h>

#include <string>

namespace krt::updates {
namespace {

TEST(UpdateEndpoint, JoinsTheFeedPathToHttpsOrigins) {
  // Port and bracketed IPv6 address must survive the join, and a non-ASCII host comes out in its
  // xn-- form. That host literal is split after `\xbc` because the `c` of `cher` is a hex digit
  // and would extend the escape.
  struct {
    const char* origin;
    const char* expected;
  } cases[] = {
      {"https://krt.example.org", "https://krt.example.org/api/desktop/update.json"},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443/api/desktop/update.json"},
      {"https://[::1]:9000", "https://[::1]:9000/api/desktop/update.json"},
      {"https://b\xc3\xbc"
       "cher.example",
       "https://xn--bcher-kva.example/api/desktop/update.json"},
  };
  for (const auto& c : cases) {
    const auto url = parse_update_endpoint(c.origin);
    ASSERT_TRUE(url) << c.origin;
    EXPECT_EQ(url->href(), c.expected);
  }
}

TEST(UpdateEndpoint, RefusesOriginsThatGiveNoSecureAbsoluteUrl) {
  // Two kinds of refusal are told apart: an origin that parses but uses another scheme than https
  // is insecure, even on localhost and whatever the letter case, while one that gives no absolute
  // URL is bad. Port 99999 belongs to the second kind, being above 65535.
  struct {
    const char* origin;
    UpdateFailure expected;
  } cases[] = {
      {"http://localhost:8080", UpdateFailure::insecure_endpoint},
      {"http://127.0.0.1", UpdateFailure::insecure_endpoint},
      {"HTTP://krt.example.org", UpdateFailure::insecure_endpoint},
      {"ftp://krt.example.org", UpdateFailure::insecure_endpoint},
      {"", UpdateFailure::bad_endpoint},
      {"krt.example.org", UpdateFailure::bad_endpoint},
      {"https://krt.example.org:99999", UpdateFailure::bad_endpoint},
      {"https://exa mple.org", UpdateFailure::bad_endpoint},
  };
  for (const auto& c : cases) {
    const auto url = parse_update_endpoint(c.origin);
    ASSERT_FALSE(url) << c.origin;
    EXPECT_EQ(url.error(), c.expected) << c.origin << ": " << describe(url.error());
  }
}

TEST(UpdateEndpoint, PercentEncodesControlsPlusAndNonAsciiInTheVersion) {
  struct {
    // A std::string rather than a C string, because one input holds a zero byte; the explicit
    // length 4 keeps the bytes after it.
    std::string input;
    const char* expected;
  } cases[] = {
      {"0.29.0", "0.29.0"},
      {"0.29.0+build.5", "0.29.0%2Bbuild.5"},
      {"1.0.0-rc.1+a+b", "1.0.0-rc.1%2Ba%2Bb"},
      {std::string("a\x00\x1f\x7f", 4), "a%00%1F%7F"},
      {"\xc3\xa9 ~{}", "%C3%A9 ~{}"},  // space and other ASCII stay as they are
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode_version(c.input), c.expected) << c.input;
  }
}

TEST(UpdateEndpoint, SubstitutesVariablesInPathAndQuery) {
  const InstallationFacts facts{.current_version = *parse_semantic_version("0.29.0+build.5"),
                                .target = "linux",
                                .arch = "x86_64",
                                .package_format = PackageFormat::deb,
                                .program_file = std::nullopt};
  const InstallationFacts unknown{.current_version = *parse_semantic_version("0.29.0"),
                                  .target = "linux",
                                  .arch = "x86_64",
                                  .package_format = PackageFormat::unknown,
                                  .program_file = std::nullopt};
  // The braces appear percent-encoded in a path and bare in a query, so both spellings of a
  // variable must be found. The version is escaped as it goes in: `0.29.0+build.5` becomes
  // `0.29.0%2Bbuild.5`.
  struct {
    const char* name;
    const char* url;  // the form a parsed URL serialises to
    const InstallationFacts* facts;
    const char* expected;
  } cases[] = {
      {"the fixed feed path has no variables", "https://a.example/api/desktop/update.json", &facts,
       "https://a.example/api/desktop/update.json"},
      {"path spellings",
       "https://a.example/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/"
       "%7B%7Bbundle_type%7D%7D",
       &facts, "https://a.example/linux/x86_64/0.29.0%2Bbuild.5/deb"},
      {"query spellings", "https://a.example/u?v={{current_version}}&t={{target}}-{{arch}}", &facts,
       "https://a.example/u?v=0.29.0%2Bbuild.5&t=linux-x86_64"},
      {"every occurrence", "https://a.example/{{arch}}?a={{arch}}&b={{arch}}", &facts,
       "https://a.example/x86_64?a=x86_64&b=x86_64"},
      {"unknown package format", "https://a.example/?f={{bundle_type}}", &unknown,
       "https://a.example/?f=unknown"},
      {"other braces stay", "https://a.example/?x={{other}}&y={target}", &facts,
       "https://a.example/?x={{other}}&y={target}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(substitute_url_variables(c.url, *c.facts), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace krt::updates
