#include "base/json.h"

#include "base/unicode.h"

namespace krt::base {

std::expected<Json, std::string> parse_json_document(std::string_view text) {
  // The parser checks UTF-8 inside strings only; bytes outside strings must be checked too.
  if (!is_valid_utf8(text)) {
    return std::unexpected("not valid UTF-8");
  }
  // JSON text never holds a raw NUL byte, and the parser would stop reading at one.
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected("not a JSON document");
  }
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    return std::unexpected("not a JSON document");
  }
  return value;
}

std::string write_json_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string write_json_pretty(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace krt::base
