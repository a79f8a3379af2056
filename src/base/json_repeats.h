#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

// JSON reading that notices members given twice. The usual DOM parser keeps one of the values
// silently; documents whose rules refuse a repeated member need to know it happened, and where.
namespace krt::base {

// Which objects of a document count for members given twice. The top-level object always
// does; below it, an object counts when the object around it counts and this says so, given
// the object's level (the top level is 1) and its member name. Objects in arrays never count.
// Asking level by level keeps the cost of watching as small as the objects watched, however
// deep the rest of the document goes.
using CountingObjects = std::function<bool(std::size_t level, std::string_view name)>;

struct RepeatedMember {
  Json::json_pointer object;  // the object that has the member twice (RFC 6901)
  std::string name;
};

struct JsonWithRepeats {
  Json value;  // a repeated member keeps its last value
  // The first member given twice in an object that counts, in the order of the text.
  std::optional<RepeatedMember> first_repeat;
};

// Parses `text` as one whole JSON document (RFC 8259, valid UTF-8, nested no deeper than
// kMaxJsonDepth). The error is a short description of what was wrong.
std::expected<JsonWithRepeats, std::string> parse_json_noting_repeats(
    std::string_view text, const CountingObjects& counting);

}  // namespace krt::base
