#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// JSON (RFC 8259) reading and writing over nlohmann-json.
namespace krt::base {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The deepest nesting of arrays and objects in a JSON document the program reads: the
// outermost array or object is the first level. The documents the program reads go a few
// levels deep; the bound keeps a document of a few bytes a level from costing memory and time
// out of all proportion to its length.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Parses `text` as one whole JSON document: valid UTF-8, exactly one value, nothing but white
// space after it, nested no deeper than kMaxJsonDepth. The error is a short description of
// what was wrong.
std::expected<Json, std::string> parse_json_document(std::string_view text);

// Compact form: no white space at all.
std::string write_json_compact(const OrderedJson& value);

// Pretty form: two spaces of indent per level, `"name": value` members, no final line break.
std::string write_json_pretty(const OrderedJson& value);

// Reading a document event by event, for readers that need to see more of it than its value.

// Why a text could not be read as a JSON document.
enum class JsonFault {
  not_utf8,  // the text is not valid UTF-8
  nul_byte,  // a NUL byte, which JSON text never holds unescaped
  syntax,    // not exactly one JSON value with nothing but white space around it
  too_deep,  // arrays and objects nested deeper than kMaxJsonDepth
};

struct JsonReadError {
  JsonFault fault = JsonFault::syntax;
  std::size_t byte = 0;  // for a NUL byte or a syntax error: where it is, counted from 1
  std::string what;      // for a syntax error: the parser's description
};

// A short description of what was wrong, and where when that is known: "not valid UTF-8",
// "not a JSON document at byte 9: a NUL byte", "not a JSON document at byte 3: " followed by
// the parser's description, or "arrays and objects nested deeper than 64 levels".
std::string describe(const JsonReadError& error);

// Builds a document's value from the events of nlohmann-json's SAX parser, and ends the parse
// at an array or object nested deeper than kMaxJsonDepth before anything of it is built. A
// member given twice keeps its last value. A reader that needs to see more of the document
// than its value derives from the builder and follows the events it passes on below.
class JsonValueBuilder : public nlohmann::json_sax<Json> {
 public:
  bool null() final;
  bool boolean(bool value) final;
  bool number_integer(number_integer_t value) final;
  bool number_unsigned(number_unsigned_t value) final;
  bool number_float(number_float_t value, const string_t& text) final;
  bool string(string_t& value) final;
  bool binary(binary_t& value) final;
  bool start_object(std::size_t count) final;
  bool key(string_t& name) final;
  bool end_object() final;
  bool start_array(std::size_t count) final;
  bool end_array() final;
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& error) final;

  // The value, once the whole document has been read.
  Json take_value() { return std::move(m_root); }
  // Why the parse ended early, when it did.
  const std::optional<JsonReadError>& failure() const { return m_failure; }

 protected:
  // An array or object has opened; `container` is the new value, still empty, and `name` its
  // member name in the object around it (empty at the top and inside an array).
  virtual void opened(const Json& container, const std::string& name);
  // The innermost open array or object has closed.
  virtual void closed();
  // The next member of the innermost open object, `object`, is called `name`; its value comes
  // next. `object` holds the members before it.
  virtual void member_named(const Json& object, const std::string& name);

 private:
  Json* place(Json value);
  bool add(Json value);
  bool open(Json container);
  bool close();

  Json m_root;
  std::vector<Json*> m_open;  // the open arrays and objects, outermost first
  std::string m_pending_key;  // the member whose value comes next
  std::optional<JsonReadError> m_failure;
};

// Reads `text` as one whole JSON document into `builder`: valid UTF-8, exactly one value,
// nothing but white space around it, no NUL byte (the parser would stop reading at one), and
// nested no deeper than kMaxJsonDepth.
std::expected<void, JsonReadError> read_json(std::string_view text, JsonValueBuilder& builder);

}  // namespace krt::base
