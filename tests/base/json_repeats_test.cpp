/*
 * Feeds small JSON texts to a parser that builds the value and also notes the first member name
 * repeated within one object. A predicate chooses which objects are watched for repeats, and the
 * tables pin down where it applies. The remaining tests compare the value with the plain parser's
 * and check how malformed texts are refused.
 */
#include "base/json_repeats.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace krt::base {
namespace {

// The objects that count in the cases below: the top level, "p", and every object in "p".
bool top_p_and_inside_p(std::size_t level, std::string_view name) {
  // Called with level 1 this would say no, yet the cases expect repeats in the top-level object to
  // be noted: that object counts whatever the predicate answers. In {"p": {"x": {"y": {}}}}, "p"
  // is level 2, "x" level 3 and "y" level 4, which no longer counts.
  return level == 2 ? name == "p" : level == 3;
}

TEST(JsonMembers, NotesTheFirstRepeatedMemberOfAnObjectThatCounts) {
  using Repeat = std::optional<std::pair<std::string, std::string>>;  // object, name
  struct {
    const char* text;
    // The object is given as a JSON Pointer, so an empty string means the top level.
    Repeat expected;
  } cases[] = {
      {R"({"a": 1, "b": 2})", std::nullopt},
      {R"({"a": 1, "a": 2})", std::pair{"", "a"}},
      {R"({"a": 1, "a": 2, "b": 3, "b": 4})", std::pair{"", "a"}},  // the first only
      {R"({"p": {"x": 1, "x": 2}})", std::pair{"/p", "x"}},
      {R"({"p": {"x": {"u": 1, "u": 2}}})", std::pair{"/p/x", "u"}},
      {R"({"p": {"a/b": {"~": 1, "~": 2}}})", std::pair{"/p/a~1b", "~"}},  // JSON Pointer escapes
      // Objects that do not count: below a counting one where it says no, deeper down, in arrays.
      {R"({"q": {"x": 1, "x": 2}})", std::nullopt},
      {R"({"p": {"x": {"y": {"u": 1, "u": 2}}}})", std::nullopt},
      {R"({"p": [{"k": 1, "k": 1}]})", std::nullopt},
      {R"([{"k": 1, "k": 1}])", std::nullopt},
      {R"({"q": {"k": 1, "k": 1}, "a": 1, "a": 2})", std::pair{"", "a"}},
      // Different objects.
      {R"({"p": {"x": {"k": 1}, "y": {"k": 2}}})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto document = parse_json_noting_repeats(c.text, top_p_and_inside_p);
    ASSERT_TRUE(document) << c.text;
    Repeat repeat;
    if (document->first_repeat) {
      // Only the object's path is escaped, "a/b" becoming "a~1b"; the member name stays as it is
      // in the text, so "~" is not turned into "~0".
      repeat.emplace(document->first_repeat->object.to_string(), document->first_repeat->name);
    }
    EXPECT_EQ(repeat, c.expected) << c.text;
  }
}

TEST(JsonMembers, BuildsTheSameValueAsTheDomParser) {
  // The number for "u" is the largest unsigned 64-bit value, which a signed integer or a double
  // could not hold exactly.
  const char* text =
      R"({"s": "x\u00e9", "n": null, "t": true, "i": -3, "u": 18446744073709551615,
          "f": 1.5, "a": [1, [2, {"b": []}], {}], "o": {"k": "v"}})";
  const auto document = parse_json_noting_repeats(text, top_p_and_inside_p);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->value, Json::parse(text));
}

TEST(JsonMembers, KeepsTheLastValueOfARepeatedMember) {
  // The two values differ in type, so the second must replace the first entirely.
  const auto document = parse_json_noting_repeats(R"({"a": 1, "a": "two"})", top_p_and_inside_p);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->value, Json::parse(R"({"a": "two"})"));
}

TEST(JsonMembers, RefusesTextsThatAreNotOneJsonDocument) {
  struct {
    // A std::string with an explicit length can hold NUL bytes, where a plain literal would end at
    // the first. Positions count from 1: {"a": 1} takes eight bytes, so the NUL after it is byte
    // 9.
    std::string text;
    std::string expected_start;
  } cases[] = {
      {"", "not a JSON document at byte "},
      {"{", "not a JSON document at byte "},
      {"{} {}", "not a JSON document at byte "},
      {"{\"a\": 1,}", "not a JSON document at byte "},
      {"{'a': 1}", "not a JSON document at byte "},
      {"{\"a\": \"\xff\"}", "not valid UTF-8"},
      {std::string("{\"a\": 1}\0", 9), "not a JSON document at byte 9: a NUL byte"},
      {std::string("{\"a\": 1}\0{\"b\": 2}", 17), "not a JSON document at byte 9: a NUL byte"},
      {std::string("{\"a\": \"x\0y\"}", 12), "not a JSON document at byte 9: a NUL byte"},
      {std::string(65, '[') + std::string(65, ']'),
       "arrays and objects nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    const auto document = parse_json_noting_repeats(c.text, top_p_and_inside_p);
    ASSERT_FALSE(document) << c.text;
    // Only the beginning is compared, which leaves the exact position open where a case does not
    // name it.
    EXPECT_TRUE(document.error().starts_with(c.expected_start))
        << c.text << " gave: " << document.error();
  }
}

}  // namespace
}  // namespace krt::base
