#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

// JSON reading that notices members given twice. The usual DOM parser keeps one of the values
// silently; documents whose rules refuse a repeated member need to know it happened, and where.
namespace krt::updates {

struct RepeatedMember {
  base::Json::json_pointer object;  // the object that has the member twice (RFC 6901)
  std::string name;
};

struct JsonWithRepeats {
  base::Json value;  // a repeated member keeps its last value
  std::vector<RepeatedMember> repeated_members;
};

// Parses `text` as one whole JSON document (RFC 8259, valid UTF-8). The error is a short
// description of what was wrong.
std::expected<JsonWithRepeats, std::string> parse_json_noting_repeats(std::string_view text);

}  // namespace krt::updates
