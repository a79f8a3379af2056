#include "updates/update_manifest.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/url/url.h"

namespace krt::updates {
namespace {

using base::Json;
using Failure = std::unexpected<std::string>;

std::string in_quotes(std::string_view name) {
  return '"' + std::string(name) + '"';
}

// The manifest reads its top level, the platform map and the map's entries; a member given
// twice there is refused. Objects inside members that are ignored are not the manifest's
// concern.
bool read_by_the_manifest(std::size_t level, std::string_view name) {
  return level == 2 ? name == "platforms" : level == 3;
}

std::string describe_repeat(const RepeatedMember& repeat) {
  if (repeat.object.empty()) {
    return in_quotes(repeat.name) + " given twice";
  }
  if (repeat.object.parent_pointer().empty()) {
    return "platform " + in_quotes(repeat.name) + " given twice";
  }
  return in_quotes(repeat.name) + " given twice in platform " + in_quotes(repeat.object.back());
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
  auto document = parse_json_noting_repeats(body, read_by_the_manifest);
  if (!document) {
    return Failure(document.error());
  }
  if (!document->value.is_object()) {
    return Failure("the manifest is not a JSON object");
  }
  if (document->first_repeat) {
    return Failure(describe_repeat(*document->first_repeat));
  }
  return read_members(document->value);
}

// JSON that notices members given twice.

namespace {

// Builds the document's value and notes the first member given twice in an object that
// counts. Only the counting objects keep their member names, and the pointer to the object
// is made once, for the repeat noted.
class RepeatNotingBuilder final : public base::JsonValueBuilder {
 public:
  explicit RepeatNotingBuilder(const CountingObjects& counting) : m_counting(counting) {}

  std::optional<RepeatedMember> take_first_repeat() { return std::move(m_first_repeat); }

 private:
  struct Open {
    bool counts;       // only objects count
    std::string name;  // the member name in the object around it, kept where it counts
  };

  void opened(const Json& container, const std::string& name) override {
    const bool counts =
        container.is_object() &&
        (m_open.empty() || (m_open.back().counts && m_counting(m_open.size() + 1, name)));
    m_open.push_back({counts, counts ? name : std::string()});
  }

  void closed() override { m_open.pop_back(); }

  void member_named(const Json& object, const std::string& name) override {
    if (m_first_repeat || !m_open.back().counts || !object.contains(name)) {
      return;
    }
    // The objects around a counting one count as well, so each has its name.
    Json::json_pointer pointer;
    for (std::size_t i = 1; i < m_open.size(); ++i) {
      pointer.push_back(m_open[i].name);
    }
    m_first_repeat = RepeatedMember{std::move(pointer), name};
  }

  const CountingObjects& m_counting;
  std::vector<Open> m_open;
  std::optional<RepeatedMember> m_first_repeat;
};

}  // namespace

std::expected<JsonWithRepeats, std::string> parse_json_noting_repeats(
    std::string_view text, const CountingObjects& counting) {
  RepeatNotingBuilder builder(counting);
  if (auto read = base::read_json(text, builder); !read) {
    return std::unexpected(base::describe(read.error()));
  }
  return JsonWithRepeats{builder.take_value(), builder.take_first_repeat()};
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
