#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "updates/semantic_version.h"

// The update manifest: the JSON document in which a server names its newest version and, for
// each kind of installation, the file to download and its signature. Below the manifest itself
// come the two readings it is built on: JSON that notices members given twice, and the dates of
// RFC 3339.
namespace krt::updates {

struct PlatformEntry {
  std::string url;  // serialised absolute URL
  std::string signature;
};

// Entries by platform key, for manifests that list the platforms one by one.
using PlatformMap = std::map<std::string, PlatformEntry, std::less<>>;

struct UpdateManifest {
  SemanticVersion version;  // leading "v" characters removed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // The flat form has a single entry at the top level; the platform-map form has a map.
  std::variant<PlatformEntry, PlatformMap> entries;
};

// Reads a manifest body by every rule of the format. The error names the first rule broken,
// for example "both \"version\" and \"name\"".
std::expected<UpdateManifest, std::string> read_update_manifest(std::string_view body);

// JSON reading that notices members given twice. The usual DOM parser keeps one of the values
// silently; documents whose rules refuse a repeated member need to know it happened, and where.

// Which objects of a document count for members given twice. The top-level object always
// does; below it, an object counts when the object around it counts and this says so, given
// the object's level (the top level is 1) and its member name. Objects in arrays never count.
// Asking level by level keeps the cost of watching as small as the objects watched, however
// deep the rest of the document goes.
using CountingObjects = std::function<bool(std::size_t level, std::string_view name)>;

struct RepeatedMember {
  base::Json::json_pointer object;  // the object that has the member twice (RFC 6901)
  std::string name;
};

struct JsonWithRepeats {
  base::Json value;  // a repeated member keeps its last value
  // The first member given twice in an object that counts, in the order of the text.
  std::optional<RepeatedMember> first_repeat;
};

// Parses `text` as one whole JSON document (RFC 8259, valid UTF-8, nested no deeper than
// base::kMaxJsonDepth). The error is a short description of what was wrong.
std::expected<JsonWithRepeats, std::string> parse_json_noting_repeats(
    std::string_view text, const CountingObjects& counting);

// Dates and times of RFC 3339.

// Whether `text` is a "date-time" of RFC 3339 (section 5.6): full date, "T", time with
// optional fraction, and a "Z" or numeric offset. "T" and "Z" may be lower case, as the RFC
// allows. Day numbers are checked against the month and leap years; a leap second (":60") is
// accepted as the grammar allows it.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace krt::updates
