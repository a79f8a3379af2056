#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Versions by Semantic Versioning 2.0.0, with one addition to its precedence: build metadata
// breaks ties, so that a rebuild of a release counts as newer than the release itself.
namespace krt::updates {

struct SemanticVersion {
  // Numbers are kept as their decimal digits (no leading zeros), so that no version is refused
  // for being larger than a machine integer.
  std::string major;
  std::string minor;
  std::string patch;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  // Field by field, identifiers as written: "1.0.0+01" and "1.0.0+1" are different versions.
  bool operator==(const SemanticVersion&) const = default;
};

// Parses exactly the grammar of Semantic Versioning 2.0.0: three dot-separated numbers without
// leading zeros, an optional pre-release after "-" and optional build metadata after "+".
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Parses `text` after removing every leading "v", as version fields in feeds and signatures
// may be written ("v1.4.0", "vv1.4.0").
std::optional<SemanticVersion> parse_version_after_v(std::string_view text);

// `text` without its leading "v" characters.
std::string_view strip_leading_v(std::string_view text);

// The canonical text: "major.minor.patch[-pre.release][+build.metadata]".
std::string to_string(const SemanticVersion& version);

// Precedence of Semantic Versioning 2.0.0 (numbers, then the pre-release, where a version
// without one ranks above the same version with one), then build metadata as a last tie-break:
// a version without build metadata ranks below the same version with it, and identifiers are
// compared in turn like pre-release identifiers. Numeric identifiers compare by value, so
// "+01" and "+1" are equivalent here though not equal.
std::weak_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace krt::updates
