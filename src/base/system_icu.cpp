#include "base/system_icu.h"

#include <dlfcn.h>

#include <array>
#include <string>

namespace krt::base {
namespace {

// Newest first, so that a system with two versions installed (one left over from an upgrade)
// uses the one its web engine uses.
constexpr std::array<int, 17> kSupportedVersions = {84, 83, 82, 81, 80, 79, 78, 77, 76,
                                                    75, 74, 73, 72, 71, 70, 69, 68};

template <typename Function>
bool resolve(void* library, const char* name, int major_version, Function& function) {
  const std::string versioned = std::string(name) + '_' + std::to_string(major_version);
  function = reinterpret_cast<Function>(dlsym(library, versioned.c_str()));
  return function != nullptr;
}

std::optional<SystemIcu> load_version(int major_version) {
  const std::string library_name = "libicuuc.so." + std::to_string(major_version);
  void* library = dlopen(library_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    return std::nullopt;
  }
  SystemIcu icu;
  icu.major_version = major_version;
  if (resolve(library, "uidna_openUTS46", major_version, icu.open_uts46) &&
      resolve(library, "uidna_close", major_version, icu.close_uts46) &&
      resolve(library, "uidna_nameToASCII_UTF8", major_version, icu.name_to_ascii_utf8) &&
      resolve(library, "ucasemap_open", major_version, icu.open_case_map) &&
      resolve(library, "ucasemap_close", major_version, icu.close_case_map) &&
      resolve(library, "ucasemap_utf8ToLower", major_version, icu.utf8_to_lower)) {
    // The functions stay in use until the process ends, so the library is never closed.
    return icu;
  }
  dlclose(library);
  return std::nullopt;
}

}  // namespace

std::span<const int> supported_icu_versions() {
  return kSupportedVersions;
}

std::optional<SystemIcu> load_system_icu(std::span<const int> major_versions) {
  for (const int major_version : major_versions) {
    if (auto icu = load_version(major_version)) {
      return icu;
    }
  }
  return std::nullopt;
}

const SystemIcu* system_icu() {
  static const std::optional<SystemIcu> icu = load_system_icu(kSupportedVersions);
  return icu ? &*icu : nullptr;
}

}  // namespace krt::base
