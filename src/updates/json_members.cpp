#include "updates/json_members.h"

#include <utility>

#include "base/unicode.h"

namespace krt::updates {
namespace {

using base::Json;

// Builds the document value by value, so that every member name can be checked against the
// members its object already has.
class RepeatNotingBuilder final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t& /*text*/) override {
    return add(Json(value));
  }
  bool string(string_t& value) override { return add(Json(std::move(value))); }
  bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }

  bool start_object(std::size_t /*count*/) override { return open(Json::object()); }
  bool key(string_t& name) override {
    Frame& frame = m_open.back();
    if (frame.value->contains(name)) {
      m_repeats.push_back({pointer_to_open_container(), name});
    }
    frame.pending_key = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t /*count*/) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) override {
    m_error = "not a JSON document at byte " + std::to_string(position) + ": " + error.what();
    return false;
  }

  JsonWithRepeats take() { return {std::move(m_root), std::move(m_repeats)}; }
  const std::string& error() const { return m_error; }

 private:
  struct Frame {
    Json* value;
    std::string name_in_parent;  // member name or array index; empty for the root
    std::string pending_key;     // the member whose value comes next
  };

  Json::json_pointer pointer_to_open_container() const {
    Json::json_pointer pointer;
    for (std::size_t i = 1; i < m_open.size(); ++i) {
      pointer.push_back(m_open[i].name_in_parent);
    }
    return pointer;
  }

  // Places `value` where the document is at; returns where it went and under which name.
  std::pair<Json*, std::string> place(Json value) {
    if (m_open.empty()) {
      m_root = std::move(value);
      return {&m_root, {}};
    }
    Frame& frame = m_open.back();
    if (frame.value->is_array()) {
      std::string index = std::to_string(frame.value->size());
      frame.value->push_back(std::move(value));
      return {&frame.value->back(), std::move(index)};
    }
    Json& slot = (*frame.value)[frame.pending_key];
    slot = std::move(value);
    return {&slot, frame.pending_key};
  }

  bool add(Json value) {
    place(std::move(value));
    return true;
  }

  bool open(Json container) {
    auto [where, name] = place(std::move(container));
    m_open.push_back({where, std::move(name), {}});
    return true;
  }

  bool close() {
    m_open.pop_back();
    return true;
  }

  Json m_root;
  std::vector<Frame> m_open;
  std::vector<RepeatedMember> m_repeats;
  std::string m_error;
};

}  // namespace

std::expected<JsonWithRepeats, std::string> parse_json_noting_repeats(std::string_view text) {
  // The parser checks UTF-8 inside strings; the rest of the text must be valid as well.
  if (!base::is_valid_utf8(text)) {
    return std::unexpected("not valid UTF-8");
  }
  // The parser takes a NUL byte for the end of the input and would ignore whatever follows it;
  // JSON text never contains one (inside strings it must be escaped).
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected("not a JSON document at byte " + std::to_string(nul + 1) +
                           ": a NUL byte");
  }
  RepeatNotingBuilder builder;
  if (!Json::sax_parse(text, &builder)) {
    return std::unexpected(builder.error());
  }
  return builder.take();
}

}  // namespace krt::updates
