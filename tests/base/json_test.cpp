#include "base/json.h"

#include <gtest/gtest.h>

namespace krt::base {
namespace {

TEST(JsonDocument, AcceptsOneValueWithSurroundingWhiteSpace) {
  const auto value = parse_json_document(" {\"url\": \"x\"}\n\t ");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ((*value)["url"], "x");
}

TEST(JsonDocument, RefusesEverythingButExactlyOneValue) {
  const std::string_view cases[] = {
      "",
      "   ",
      "{\"url\":\"x\"} trailing",
      "{\"url\":\"x\"}{}",
      "{\"url\":\"\xFF\"}",  // invalid UTF-8 inside a string
      "\xFF{}",              // and outside
      "{url:1}",
      std::string_view("{}\0{", 4),  // a NUL byte must not end the document early
  };
  for (const auto text : cases) {
    EXPECT_FALSE(parse_json_document(text).has_value()) << text;
  }
}

TEST(JsonWriters, CompactAndPrettyFormsKeepMemberOrder) {
  OrderedJson value = OrderedJson::object();
  value["main"] = OrderedJson::object();
  value["main"]["width"] = 1280;
  value["main"]["maximized"] = false;
  EXPECT_EQ(write_json_compact(value), R"({"main":{"width":1280,"maximized":false}})");
  EXPECT_EQ(write_json_pretty(value),
            "{\n  \"main\": {\n    \"width\": 1280,\n    \"maximized\": false\n  }\n}");
}

}  // namespace
}  // namespace krt::base
