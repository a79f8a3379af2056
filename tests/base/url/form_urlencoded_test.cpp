/*
 * Compares serialised name-value pairs with the exact application/x-www-form-urlencoded text
 * expected, and checks that parsing gives the pairs back.
 */
#include <gtest/gtest.h>

#include "base/url/url.h"

namespace krt::base {
namespace {

TEST(UrlFormUrlencoded, SpaceBecomesPlusAndPlusIsEncoded) {
  EXPECT_EQ(serialize_form_urlencoded({{"a b", "1+1 = 2"}}), "a+b=1%2B1+%3D+2");
}

TEST(UrlFormUrlencoded, OnlyAlphanumericsAndStarDashDotUnderscoreStayUnescaped) {
  EXPECT_EQ(serialize_form_urlencoded({{"*-._", "azAZ09"}}), "*-._=azAZ09");
  EXPECT_EQ(serialize_form_urlencoded({{"~!'()", "&=%/?#"}}), "%7E%21%27%28%29=%26%3D%25%2F%3F%23");
}

TEST(UrlFormUrlencoded, NonAsciiIsPercentEncodedUtf8) {
  EXPECT_EQ(serialize_form_urlencoded({{"caf\xC3\xA9", "\xE2\x82\xAC"}}), "caf%C3%A9=%E2%82%AC");
  EXPECT_EQ(serialize_form_urlencoded({{"\xF0\x9F\x98\x80", ""}}), "%F0%9F%98%80=");
}

TEST(UrlFormUrlencoded, InvalidUtf8IsSerialisedAsReplacementCharacter) {
  // The byte FF is written as U+FFFD, whose UTF-8 form is EF BF BD, so the original byte cannot be
  // recovered.
  EXPECT_EQ(serialize_form_urlencoded({{"a\xFF", "b"}}), "a%EF%BF%BD=b");
}

TEST(UrlFormUrlencoded, PairsAreJoinedWithAmpersandsInOrder) {
  EXPECT_EQ(serialize_form_urlencoded({}), "");
  // Empty names and values keep their "=", and the repeated "b" is neither merged nor moved.
  EXPECT_EQ(serialize_form_urlencoded({{"b", "2"}, {"a", ""}, {"", "x"}, {"b", "3"}}),
            "b=2&a=&=x&b=3");
}

TEST(UrlFormUrlencoded, SerialisedPairsParseBack) {
  // The first value holds the format's own special characters, which must be escaped to survive
  // the round trip.
  const FormPairs pairs = {{"q", "a&b=c d+e%"}, {"\xE2\x9C\x93", "yes"}, {"empty", ""}};
  EXPECT_EQ(parse_form_urlencoded(serialize_form_urlencoded(pairs)), pairs);
}

}  // namespace
}  // namespace krt::base
