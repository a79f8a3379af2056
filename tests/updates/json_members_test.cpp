/*
 * Checks a JSON parser that builds the usual value and also notes members that occur more than
 * once in the same object. The tests cover the noted repeats, the equality of the value with that
 * of the ordinary parser, and the refusal of malformed text.
 */
#include "updates/json_members.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace krt::updates {
namespace {

// Gives each repeat as the JSON Pointer of its object and the member's name. A failed parse is
// reported here and yields an empty list, since EXPECT does not end the function.
std::vector<std::pair<std::string, std::string>> repeats_of(std::string_view text) {
  const auto document = parse_json_noting_repeats(text);
  EXPECT_TRUE(document) << text;
  std::vector<std::pair<std::string, std::string>> repeats;
  if (document) {
    for (const auto& repeat : document->repeated_members) {
      repeats.emplace_back(repeat.object.to_string(), repeat.name);
    }
  }
  return repeats;
}

TEST(JsonMembers, NotesEachRepeatedMemberWithItsObject) {
  using Repeats = std::vector<std::pair<std::string, std::string>>;
  // The empty pointer is the document's root. Each occurrence after the first is noted, so three
  // times "a" gives two entries.
  struct {
    const char* text;
    Repeats expected;
  } cases[] = {
      {R"({"a": 1, "b": 2})", {}},
      {R"({"a": 1, "a": 2})", {{"", "a"}}},
      {R"({"a": 1, "a": 2, "a": 3})", {{"", "a"}, {"", "a"}}},
      {R"({"p": {"x": {"u": 1, "u": 2}}})", {{"/p/x", "u"}}},
      {R"({"p": {"x": 1, "x": 2}, "q": [{"k": 1, "k": 1}]})", {{"/p", "x"}, {"/q/0", "k"}}},
      {R"({"a/b": {"~": 1, "~": 2}})", {{"/a~1b", "~"}}},  // JSON Pointer escapes
      {R"([{"k": 1}, {"k": 2}])", {}},                     // different objects
      {R"({"a": {"k": 1}, "b": {"k": 2}})", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repeats_of(c.text), c.expected) << c.text;
  }
}

TEST(JsonMembers, BuildsTheSameValueAsTheDomParser) {
  // Includes a negative number and the largest unsigned 64-bit one, so that both integer kinds
  // have to survive unchanged.
  const char* text =
      R"({"s": "x\u00e9", "n": null, "t": true, "i": -3, "u": 18446744073709551615,
          "f": 1.5, "a": [1, [2, {"b": []}], {}], "o": {"k": "v"}})";
  const auto document = parse_json_noting_repeats(text);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->value, base::Json::parse(text));
}

TEST(JsonMembers, KeepsTheLastValueOfARepeatedMember) {
  const auto document = parse_json_noting_repeats(R"({"a": 1, "a": "two"})");
  ASSERT_TRUE(document);
  EXPECT_EQ(document->value, base::Json::parse(R"({"a": "two"})"));
}

TEST(JsonMembers, RefusesTextsThatAreNotOneJsonDocument) {
  struct {
    // A string with an explicit length, because a NUL byte would end a plain literal early.
    // Positions count from 1: {"a": 1} fills bytes 1 to 8, so the NUL after it is byte 9.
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
  };
  for (const auto& c : cases) {
    const auto document = parse_json_noting_repeats(c.text);
    ASSERT_FALSE(document) << c.text;
    EXPECT_TRUE(document.error().starts_with(c.expected_start))
        << c.text << " gave: " << document.error();
  }
}

}  // namespace
}  // namespace krt::updates
