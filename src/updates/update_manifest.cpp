#include "updates/update_manifest.h"

#include <optional>
#include <utility>

#include "base/unicode.h"
#include "base/url/url.h"

namespace krt::updates {
namespace {

using base::Json;
using Failure = std::unexpected<std::string>;

std::string in_quotes(std::string_view name) {
  return '"' + std::string(name) + '"';
}

// The manifest's own objects (the top level, the platform map and its entries) refuse repeated
// members; objects inside members that are ignored are not the manifest's concern.
std::optional<std::string> find_forbidden_repeat(const JsonWithRepeats& document) {
  const Json::json_pointer platforms("/platforms");
  for (const auto& repeat : document.repeated_members) {
    if (repeat.object.empty()) {
      return in_quotes(repeat.name) + " given twice";
    }
    if (repeat.object == platforms) {
      return "platform " + in_quotes(repeat.name) + " given twice";
    }
    if (repeat.object.parent_pointer() == platforms) {
      return in_quotes(repeat.name) + " given twice in platform " + in_quotes(repeat.object.back());
    }
  }
  return std::nullopt;
}

// A member that may be absent, null or a string.
std::expected<std::optional<std::string>, std::string> optional_string(const Json& object,
                                                                       std::string_view name) {
  const auto member = object.find(name);
  if (member == object.end() || member->is_null()) {
    return std::nullopt;
  }
  if (!member->is_string()) {
    return Failure(in_quotes(name) + " is not a string or null");
  }
  return member->get<std::string>();
}

std::expected<std::string, std::string> parse_absolute_url(const std::string& text,
                                                           const std::string& what) {
  auto url = base::parse_url(text);
  if (!url) {
    return Failure(what + " is not a URL");
  }
  return url->href();
}

std::expected<SemanticVersion, std::string> read_version(const Json& manifest) {
  const bool has_version = manifest.contains("version");
  const bool has_name = manifest.contains("name");
  if (has_version && has_name) {
    return Failure("both \"version\" and \"name\"");
  }
  if (!has_version && !has_name) {
    return Failure("neither \"version\" nor \"name\"");
  }
  const std::string_view member = has_version ? "version" : "name";
  const Json& value = manifest.at(member);
  if (!value.is_string()) {
    return Failure(in_quotes(member) + " is not a string");
  }
  auto version = parse_version_after_v(value.get_ref<const std::string&>());
  if (!version) {
    return Failure(in_quotes(member) + " is not a semantic version");
  }
  return std::move(*version);
}

std::expected<std::string, std::string> required_entry_string(const Json& entry,
                                                              std::string_view member,
                                                              const std::string& key) {
  const auto value = entry.find(member);
  if (value == entry.end()) {
    return Failure("platform " + in_quotes(key) + " has no " + in_quotes(member));
  }
  if (!value->is_string()) {
    return Failure(in_quotes(member) + " of platform " + in_quotes(key) + " is not a string");
  }
  return value->get<std::string>();
}

std::expected<PlatformEntry, std::string> read_platform_entry(const std::string& key,
                                                              const Json& entry) {
  if (!entry.is_object()) {
    return Failure("platform " + in_quotes(key) + " is not an object");
  }
  auto url = required_entry_string(entry, "url", key);
  if (!url) {
    return Failure(url.error());
  }
  auto parsed = parse_absolute_url(*url, "\"url\" of platform " + in_quotes(key));
  if (!parsed) {
    return Failure(parsed.error());
  }
  auto signature = required_entry_string(entry, "signature", key);
  if (!signature) {
    return Failure(signature.error());
  }
  return PlatformEntry{std::move(*parsed), std::move(*signature)};
}

// Absent or null: the flat form. Every entry must be well formed, used or not.
std::expected<std::optional<PlatformMap>, std::string> read_platforms(const Json& manifest) {
  const auto member = manifest.find("platforms");
  if (member == manifest.end() || member->is_null()) {
    return std::nullopt;
  }
  if (!member->is_object()) {
    return Failure("\"platforms\" is not an object or null");
  }
  PlatformMap platforms;
  for (const auto& [key, value] : member->items()) {
    auto entry = read_platform_entry(key, value);
    if (!entry) {
      return Failure(entry.error());
    }
    platforms.emplace(key, std::move(*entry));
  }
  return platforms;
}

std::expected<std::optional<std::string>, std::string> read_pub_date(const Json& manifest) {
  auto pub_date = optional_string(manifest, "pub_date");
  if (pub_date && *pub_date && !is_rfc3339_date_time(**pub_date)) {
    return Failure("\"pub_date\" is not an RFC 3339 date-time");
  }
  return pub_date;
}

// The top-level url must parse whenever it is given, even where the platform map makes it unused.
std::expected<std::optional<std::string>, std::string> read_top_level_url(const Json& manifest) {
  auto url = optional_string(manifest, "url");
  if (!url || !*url) {
    return url;
  }
  auto parsed = parse_absolute_url(**url, "\"url\"");
  if (!parsed) {
    return Failure(parsed.error());
  }
  return std::move(*parsed);
}

std::expected<UpdateManifest, std::string> read_members(const Json& manifest) {
  auto version = read_version(manifest);
  if (!version) {
    return Failure(version.error());
  }
  auto notes = optional_string(manifest, "notes");
  if (!notes) {
    return Failure(notes.error());
  }
  auto pub_date = read_pub_date(manifest);
  if (!pub_date) {
    return Failure(pub_date.error());
  }
  auto platforms = read_platforms(manifest);
  if (!platforms) {
    return Failure(platforms.error());
  }
  auto url = read_top_level_url(manifest);
  if (!url) {
    return Failure(url.error());
  }
  auto signature = optional_string(manifest, "signature");
  if (!signature) {
    return Failure(signature.error());
  }
  UpdateManifest result{std::move(*version), std::move(*notes), std::move(*pub_date), {}};
  if (*platforms) {
    result.entries = std::move(**platforms);
    return result;
  }
  if (!*url) {
    return Failure("no \"url\" in a manifest without \"platforms\"");
  }
  if (!*signature) {
    return Failure("no \"signature\" in a manifest without \"platforms\"");
  }
  result.entries = PlatformEntry{std::move(**url), std::move(**signature)};
  return result;
}

}  // namespace

std::expected<UpdateManifest, std::string> read_update_manifest(std::string_view body) {
  auto document = parse_json_noting_repeats(body);
  if (!document) {
    return Failure(document.error());
  }
  if (!document->value.is_object()) {
    return Failure("the manifest is not a JSON object");
  }
  if (auto repeat = find_forbidden_repeat(*document)) {
    return Failure(std::move(*repeat));
  }
  return read_members(document->value);
}

// JSON that notices members given twice.

namespace {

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

// RFC 3339 date-times.

namespace {

// Reads a run of exactly `count` digits at the front of `text` and removes it.
std::optional<int> take_digits(std::string_view& text, std::size_t count) {
  if (text.size() < count) {
    return std::nullopt;
  }
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  text.remove_prefix(count);
  return value;
}

bool take_char(std::string_view& text, char expected) {
  if (text.empty() || text.front() != expected) {
    return false;
  }
  text.remove_prefix(1);
  return true;
}

bool take_either(std::string_view& text, char upper, char lower) {
  return take_char(text, upper) || take_char(text, lower);
}

bool is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

bool take_full_date(std::string_view& text) {
  const auto year = take_digits(text, 4);
  if (!year || !take_char(text, '-')) {
    return false;
  }
  const auto month = take_digits(text, 2);
  if (!month || *month < 1 || *month > 12 || !take_char(text, '-')) {
    return false;
  }
  const auto day = take_digits(text, 2);
  return day && *day >= 1 && *day <= days_in_month(*year, *month);
}

bool take_hours_and_minutes(std::string_view& text) {
  const auto hour = take_digits(text, 2);
  if (!hour || *hour > 23 || !take_char(text, ':')) {
    return false;
  }
  const auto minute = take_digits(text, 2);
  return minute && *minute <= 59;
}

bool take_partial_time(std::string_view& text) {
  if (!take_hours_and_minutes(text) || !take_char(text, ':')) {
    return false;
  }
  const auto second = take_digits(text, 2);
  if (!second || *second > 60) {
    return false;
  }
  if (take_char(text, '.')) {
    if (!take_digits(text, 1)) {
      return false;
    }
    while (take_digits(text, 1)) {
    }
  }
  return true;
}

bool take_time_offset(std::string_view& text) {
  if (take_either(text, 'Z', 'z')) {
    return true;
  }
  return (take_char(text, '+') || take_char(text, '-')) && take_hours_and_minutes(text);
}

}  // namespace

bool is_rfc3339_date_time(std::string_view text) {
  return take_full_date(text) && take_either(text, 'T', 't') && take_partial_time(text) &&
         take_time_offset(text) && text.empty();
}

}  // namespace krt::updates
