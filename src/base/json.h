#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// JSON (RFC 8259) reading and writing over nlohmann-json.
namespace krt::base {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses `text` as one whole JSON document: valid UTF-8, exactly one value, nothing but white
// space after it. The error is a short description of what was wrong.
std::expected<Json, std::string> parse_json_document(std::string_view text);

// Compact form: no white space at all.
std::string write_json_compact(const OrderedJson& value);

// Pretty form: two spaces of indent per level, `"name": value` members, no final line break.
std::string write_json_pretty(const OrderedJson& value);

}  // namespace krt::base
