#include "server/server_address.h"

#include <gtest/gtest.h>

namespace krt::server {
namespace {

struct AddressCase {
  std::string_view input;
  std::string_view expected;  // an origin, or the error code
};

TEST(ParseServerAddress, NormalisesAddressesTheWayUsersTypeThem) {
  const AddressCase cases[] = {
      {"example.com", "https://example.com"},
      {"  Example.COM  ", "https://example.com"},
      {"\xC2\xA0"
       "Example.COM"
       "\xE3\x80\x80",
       "https://example.com"},
      {"example.com/login?next=1#top", "https://example.com"},
      {"example.com:8443", "https://example.com:8443"},
      {"https://example.com:443/", "https://example.com"},
      {"HTTPS://Example.com/Path", "https://example.com"},
      {"https://name:secret@example.com/", "https://example.com"},
      {"b\xC3\xBC"
       "cher.example",
       "https://xn--bcher-kva.example"},
      {"localhost:3000", "https://localhost:3000"},
      {"http://localhost:3000/app", "http://localhost:3000"},
      {"http://LOCALHOST:80", "http://localhost"},
      {"http://127.1:8080", "http://127.0.0.1:8080"},
      {"http://[0:0:0:0:0:0:0:1]", "http://[::1]"},
      {"https://[::1]:8443", "https://[::1]:8443"},
      {"https://192.168.0.010", "https://192.168.0.8"},
  };
  for (const auto& c : cases) {
    const auto result = parse_server_address(c.input);
    ASSERT_TRUE(result.has_value()) << c.input << " gave " << result.error();
    EXPECT_EQ(*result, c.expected) << c.input;
  }
}

TEST(ParseServerAddress, RefusesWithTheErrorCode) {
  const AddressCase cases[] = {
      {"http://example.com", kInsecureAddress},
      {"http://127.0.0.2", kInsecureAddress},
      {"http://localhost.", kInsecureAddress},
      {"http://[::ffff:127.0.0.1]", kInsecureAddress},
      {"ftp://example.com", kInsecureAddress},
      {"file:///home", kInsecureAddress},
      {"wss://example.com", kInsecureAddress},
      {"", kInvalidAddress},
      {"   ", kInvalidAddress},
      {"https://", kInvalidAddress},
      {"exa mple.com", kInvalidAddress},
      {"example.com:99999", kInvalidAddress},
      {"https:example.com", kInvalidAddress},
      {"example.com/?next=https://example.org", kInvalidAddress},
      {"ftp://exa mple.com", kInvalidAddress},  // does not parse, so never "insecure"
      {"\x01\x02", kInvalidAddress},
  };
  for (const auto& c : cases) {
    const auto result = parse_server_address(c.input);
    ASSERT_FALSE(result.has_value()) << c.input << " gave " << result.value();
    EXPECT_EQ(result.error(), c.expected) << c.input;
  }
}

TEST(ParseServerAddress, SameServerTypedDifferentlyGivesEqualTextsAndIsIdempotent) {
  const auto a = parse_server_address("example.com");
  const auto b = parse_server_address("https://EXAMPLE.com:443/x");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  for (std::string_view input : {"b\xC3\xBC"
                                 "cher.example:8443",
                                 "http://127.1", "[::1]"}) {
    const auto once = parse_server_address(input);
    ASSERT_TRUE(once.has_value()) << input;
    EXPECT_EQ(parse_server_address(*once), once) << input;
  }
}

TEST(DefaultServerOrigin, IsTheNormalisedBuildSetting) {
  const std::string origin = default_server_origin();
  EXPECT_EQ(parse_server_address(origin), origin);
  EXPECT_TRUE(origin.starts_with("https://"));
}

}  // namespace
}  // namespace krt::server
