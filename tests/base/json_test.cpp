/*
 * Pins down the strict reading of a text as exactly one JSON value, including the limit on
 * nesting, and the two written forms, compact and indented.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace krt::base {
namespace {

TEST(JsonDocument, AcceptsOneValueWithSurroundingWhiteSpace) {
  const auto value = parse_json_document(" {\"url\": \"x\"}\n\t ");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ((*value)["url"], "x");
}

TEST(JsonDocument, RefusesEverythingButExactlyOneValue) {
  // The views carry their own length; without the explicit 4, the last case would end at its NUL
  // byte and look like a valid "{}".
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

// `levels` arrays, objects or both in turn, one inside the other, around a number.
std::string nested(std::size_t levels, std::string_view kind) {
  std::string head;
  std::string tail;
  // Closers are put in front of the tail so that they mirror the openers: three levels of "both"
  // give [{"a":[1]}].
  for (std::size_t level = 0; level < levels; ++level) {
    const bool array = kind == "arrays" || (kind == "both" && level % 2 == 0);
    head += array ? "[" : R"({"a":)";
    tail.insert(0, array ? "]" : "}");
  }
  return head + "1" + tail;
}

TEST(JsonDocument, ReadsSixtyFourLevelsOfNestingAndRefusesDeeper) {
  // 64 and 65 mark the two sides of the limit. The 100000 levels must be refused by the same
  // count, before recursion that deep could exhaust the stack.
  struct {
    std::size_t levels;
    std::string_view kind;
    bool read;
  } cases[] = {
      {64, "arrays", true},      {64, "objects", true},      {64, "both", true},
      {65, "arrays", false},     {65, "objects", false},     {65, "both", false},
      {100000, "arrays", false}, {100000, "objects", false},
  };
  for (const auto& c : cases) {
    const auto value = parse_json_document(nested(c.levels, c.kind));
    EXPECT_EQ(value.has_value(), c.read) << c.levels << " levels of " << c.kind;
    // A failed EXPECT does not end the test, and error() may only be read when there is no value.
    if (!c.read && !value) {
      EXPECT_EQ(value.error(), "arrays and objects nested deeper than 64 levels");
    }
  }
}

TEST(JsonWriters, CompactAndPrettyFormsKeepMemberOrder) {
  // Members keep the order of insertion: sorted by name, "maximized" would come before "width".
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
