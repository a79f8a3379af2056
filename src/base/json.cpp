#include "base/json.h"

#include <utility>

#include "base/unicode.h"

namespace krt::base {

bool JsonValueBuilder::null() {
  return add(Json(nullptr));
}

bool JsonValueBuilder::boolean(bool value) {
  return add(Json(value));
}

bool JsonValueBuilder::number_integer(number_integer_t value) {
  return add(Json(value));
}

bool JsonValueBuilder::number_unsigned(number_unsigned_t value) {
  return add(Json(value));
}

bool JsonValueBuilder::number_float(number_float_t value, const string_t& /*text*/) {
  return add(Json(value));
}

bool JsonValueBuilder::string(string_t& value) {
  return add(Json(std::move(value)));
}

bool JsonValueBuilder::binary(binary_t& value) {
  return add(Json::binary(std::move(value)));
}

bool JsonValueBuilder::start_object(std::size_t /*count*/) {
  return open(Json::object());
}

bool JsonValueBuilder::key(string_t& name) {
  member_named(*m_open.back(), name);
  m_pending_key = std::move(name);
  return true;
}

bool JsonValueBuilder::end_object() {
  return close();
}

bool JsonValueBuilder::start_array(std::size_t /*count*/) {
  return open(Json::array());
}

bool JsonValueBuilder::end_array() {
  return close();
}

bool JsonValueBuilder::parse_error(std::size_t position, const std::string& /*last_token*/,
                                   const nlohmann::detail::exception& error) {
  m_failure = JsonReadError{JsonFault::syntax, position, error.what()};
  return false;
}

void JsonValueBuilder::opened(const Json& /*container*/, const std::string& /*name*/) {
}

void JsonValueBuilder::closed() {
}

void JsonValueBuilder::member_named(const Json& /*object*/, const std::string& /*name*/) {
}

// Places `value` where the document is at and gives where it went. The parent of an open
// container takes nothing new while the container is open, so the address stays valid.
Json* JsonValueBuilder::place(Json value) {
  if (m_open.empty()) {
    m_root = std::move(value);
    return &m_root;
  }
  Json& parent = *m_open.back();
  if (parent.is_array()) {
    parent.push_back(std::move(value));
    return &parent.back();
  }
  Json& slot = parent[m_pending_key];
  slot = std::move(value);
  return &slot;
}

bool JsonValueBuilder::add(Json value) {
  place(std::move(value));
  return true;
}

bool JsonValueBuilder::open(Json container) {
  if (m_open.size() >= kMaxJsonDepth) {
    m_failure = JsonReadError{JsonFault::too_deep, 0, {}};
    return false;
  }
  const bool in_object = !m_open.empty() && m_open.back()->is_object();
  Json* where = place(std::move(container));
  m_open.push_back(where);
  opened(*where, in_object ? m_pending_key : std::string());
  return true;
}

bool JsonValueBuilder::close() {
  m_open.pop_back();
  closed();
  return true;
}

std::expected<void, JsonReadError> read_json(std::string_view text, JsonValueBuilder& builder) {
  // The parser checks UTF-8 inside strings only; the rest of the text must be valid as well.
  if (!is_valid_utf8(text)) {
    return std::unexpected(JsonReadError{JsonFault::not_utf8, 0, {}});
  }
  // The parser takes a NUL byte for the end of the input and would ignore whatever follows
  // it; JSON text never contains one (inside strings it must be escaped).
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(JsonReadError{JsonFault::nul_byte, nul + 1, {}});
  }
  if (Json::sax_parse(text, &builder)) {
    return {};
  }
  return std::unexpected(builder.failure().value_or(JsonReadError{}));
}

std::string describe(const JsonReadError& error) {
  switch (error.fault) {
    case JsonFault::not_utf8:
      return "not valid UTF-8";
    case JsonFault::nul_byte:
      return "not a JSON document at byte " + std::to_string(error.byte) + ": a NUL byte";
    case JsonFault::too_deep:
      return "arrays and objects nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    case JsonFault::syntax:
      break;
  }
  return "not a JSON document at byte " + std::to_string(error.byte) + ": " + error.what;
}

std::expected<Json, std::string> parse_json_document(std::string_view text) {
  JsonValueBuilder builder;
  if (auto read = read_json(text, builder); !read) {
    // Where the syntax fails is left out: callers report only that the text is no document.
    const JsonFault fault = read.error().fault;
    if (fault == JsonFault::nul_byte || fault == JsonFault::syntax) {
      return std::unexpected("not a JSON document");
    }
    return std::unexpected(describe(read.error()));
  }
  return builder.take_value();
}

std::string write_json_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string write_json_pretty(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace krt::base
