#include <gtest/gtest.h>

#include <string_view>

#include "base/url/url.h"

namespace krt::base {
namespace {

struct OriginPatternCase {
  std::string_view page;
  std::string_view pattern;
  bool matches;
};

const OriginPatternCase kOriginPatternCases[] = {
    // The same origin with any path, query or fragment.
    {"https://example.com/", "https://example.com/*", true},
    {"https://example.com", "https://example.com/*", true},
    {"https://example.com/a/b/c.html", "https://example.com/*", true},
    {"https://example.com/search?q=1&r=2", "https://example.com/*", true},
    {"https://example.com/page#section", "https://example.com/*", true},
    {"https://user:secret@example.com/x", "https://example.com/*", true},
    {"http://127.0.0.1:8080/api/v1", "http://127.0.0.1:8080/*", true},
    {"http://[::1]:8080/", "http://[0:0::1]:8080/*", true},
    // Hosts and ports are compared after normalisation on both sides.
    {"https://EXAMPLE.com/x", "https://example.COM/*", true},
    {"http://0x7f.1:8080/", "http://127.0.0.1:8080/*", true},
    {"https://example.com:443/x", "https://example.com/*", true},
    {"https://example.com/x", "https://example.com:443/*", true},
    // Another scheme, host or port.
    {"http://example.com/", "https://example.com/*", false},
    {"wss://example.com/", "https://example.com/*", false},
    {"https://www.example.com/", "https://example.com/*", false},
    {"https://example.com.evil.test/", "https://example.com/*", false},
    {"https://example.com:8443/", "https://example.com/*", false},
    {"http://localhost:8081/", "http://localhost:8080/*", false},
    {"http://localhost/", "http://localhost:8080/*", false},
    {"http://localhost:8080/", "http://localhost/*", false},
    // Patterns of another shape cover nothing.
    {"https://example.com/", "https://example.com", false},
    {"https://example.com/", "https://example.com/", false},
    {"https://example.com/*", "https://example.com/*/", false},
    {"https://example.com/app/x", "https://example.com/app/*", false},
    {"https://example.com/?q", "https://example.com?q/*", false},
    {"https://example.com/", "https://example.com#f/*", false},
    {"https://example.com/", "https://user@example.com/*", false},
    {"https://a.example.com/", "https://*.example.com/*", false},
    {"https://example.com:1/", "https://example.com:*/*", false},
    {"https://example.com/", "https:x://example.com/*", false},
    {"https://example.com/", " https://example.com/*", false},
    {"https://example.com/", "https://exa\tmple.com/*", false},
    {"https://example.com/", "https:///*", false},
    {"https://example.com/", "example.com/*", false},
    {"https://example.com/", "/*", false},
    {"https://example.com/", "", false},
    {"http://example.com/", "http://example.com:99999/*", false},
    // Pages without a server origin are never covered.
    {"about:blank", "https://example.com/*", false},
    {"krt://app/", "krt://app/*", false},
    {"krt://app/", "https://app/*", false},
    {"file:///home/user/index.html", "file:///*", false},
    {"blob:https://example.com/0d3c4b5a", "https://example.com/*", false},
};

TEST(UrlOriginPattern, Table) {
  for (const auto& test_case : kOriginPatternCases) {
    SCOPED_TRACE(testing::Message()
                 << "page " << test_case.page << ", pattern \"" << test_case.pattern << "\"");
    const auto page = parse_url(test_case.page);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(matches_origin_pattern(*page, test_case.pattern), test_case.matches);
  }
}

}  // namespace
}  // namespace krt::base
