#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "updates/installation.h"

namespace krt::updates {

// An update the server offers for this installation: found by the feed check, downloaded and
// verified next, then installed.
struct AvailableUpdate {
  std::string version;               // the offered version, canonical (no leading "v")
  std::string current_version;       // the running version, canonical
  std::optional<std::string> notes;  // the release note exactly as the manifest has it
  std::string download_url;          // serialised absolute URL of the installation file
  std::string signature;             // Base64 of the minisign signature file
  std::filesystem::path program_file;
  PackageFormat package_format = PackageFormat::unknown;
};

}  // namespace krt::updates
