#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// Dates and times of RFC 3339.

// Whether `text` is a "date-time" of RFC 3339 (section 5.6): full date, "T", time with
// optional fraction, and a "Z" or numeric offset. "T" and "Z" may be lower case, as the RFC
// allows. Day numbers are checked against the month and leap years; a leap second (":60") is
// accepted as the grammar allows it.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace krt::updates
