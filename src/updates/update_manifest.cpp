/*
 * Turns the text of an update manifest into an UpdateManifest or a sentence naming the first rule
 * it breaks. The body is parsed with repeated members noted, then small readers each check one
 * member, and read_members joins their results into the flat or the platform-map form. Errors
 * travel upwards unchanged as strings. Members that the chosen form does not use are still
 * checked, so a manifest can fail on a value that would not end up in the result.
 */
#include "updates/update_manifest.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_repeats.h"
#include "base/rfc3339.h"
#include "base/url/url.h"

namespace krt::updates {
namespace {

using base::Json;
using base::RepeatedMember;
using Failure = std::unexpected<std::string>;

std::string in_quotes(std::string_view name) {
  return '"' + std::string(name) + '"';
}

// The manifest reads its top level, the platform map and the map's entries; a member given
// twice there is refused. Objects inside members that are ignored are not the manifest's
// concern.
bool read_by_the_manifest(std::size_t level, std::string_view name) {
  // At level 2 just the name "platforms" counts; at level 3 the name is free, because platform
  // keys are not a fixed set. Level 2 with "notes" gives false.
  return level == 2 ? name == "platforms" : level == 3;
}

// `repeat.object` points to the object that holds the repeated member, and its depth selects the
// wording. The root must be tested first, since the parent of the root pointer is the root itself.
// For "url" repeated under /platforms/linux, the parent is /platforms, so the text is: "url" given
// twice in platform "linux".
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
  // There are three outcomes for callers to tell apart: an error, a success without a value, and a
  // success with a string. An empty string counts as a value.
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
  // The parser's serialisation is kept, not the text as written, so the two may differ in
  // spelling.
  return url->href();
}

std::expected<SemanticVersion, std::string> read_version(const Json& manifest) {
  // Presence decides, not the value: a "name" of null beside a valid "version" is still refused as
  // both.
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
  // The string check above must come first, because get_ref throws on a value of another type.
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
  // "url" is read and parsed before "signature", so an entry lacking both is reported for its
  // "url".
  auto url = required_entry_string(entry, "url", key);
  if (!url) {
    return Failure(url.error());
  }
  auto parsed = parse_absolute_url(*url, "\"url\" of platform " + in_quotes(key));
  if (!parsed) {
    return Failure(parsed.error());
  }
  // The signature is passed on as written; its content is not examined here.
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
  // An empty object gives an empty map, which differs from no map: the manifest then has the
  // platform-map form with no entries.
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
  // The order of the tests matters: the first rules out an error, the second an absent date, and
  // just then is there a string to check. An error or an absent date falls through to the return
  // below.
  if (pub_date && *pub_date && !base::is_rfc3339_date_time(**pub_date)) {
    return Failure("\"pub_date\" is not an RFC 3339 date-time");
  }
  return pub_date;
}

// The top-level url must parse whenever it is given, even where the platform map makes it unused.
std::expected<std::optional<std::string>, std::string> read_top_level_url(const Json& manifest) {
  auto url = optional_string(manifest, "url");
  // An error and an absent url both go back as they are; the caller tells them apart.
  if (!url || !*url) {
    return url;
  }
  auto parsed = parse_absolute_url(**url, "\"url\"");
  if (!parsed) {
    return Failure(parsed.error());
  }
  return std::move(*parsed);
}

// The order of the readers fixes which error is reported when several members are wrong: a bad
// version hides a bad "pub_date". The requirement that "url" and "signature" be present comes
// last, as it holds for the flat form alone.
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
  // The empty braces make `entries` a blank PlatformEntry for the moment; both successful returns
  // below assign it first.
  UpdateManifest result{std::move(*version), std::move(*notes), std::move(*pub_date), {}};
  // This tests whether a map was given, not whether it has entries. With "platforms" as {} and a
  // top-level "url", the result is the empty map and the url is dropped.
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
  auto document = base::parse_json_noting_repeats(body, read_by_the_manifest);
  if (!document) {
    return Failure(document.error());
  }
  if (!document->value.is_object()) {
    return Failure("the manifest is not a JSON object");
  }
  // Repeats are reported before any member is read, because the parsed object holds one value per
  // name and the readers could not notice them. A repeated "url" therefore outranks a malformed
  // version.
  if (document->first_repeat) {
    return Failure(describe_repeat(*document->first_repeat));
  }
  return read_members(document->value);
}

}  // namespace krt::updates
