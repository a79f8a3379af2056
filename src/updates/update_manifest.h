#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "updates/semantic_version.h"

// The update manifest: the JSON document in which a server names its newest version and, for
// each kind of installation, the file to download and its signature.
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

}  // namespace krt::updates
