#pragma once

#include <unicode/ucasemap.h>
#include <unicode/uidna.h>

#include <optional>
#include <span>

// ICU as the system has it at run time. The program does not link ICU: each Linux release ships
// its own major version under its own library and symbol names (libicuuc.so.72 with
// uidna_openUTS46_72, libicuuc.so.76 with uidna_openUTS46_76, ...), and a package that linked
// one of them would install on that release alone. The web engine links ICU, so a system that
// runs the program has one. Its C functions keep their signatures from version to version; only
// the headers of the build are used for their types and constants.
namespace krt::base {

// The ICU functions the program calls, from one loaded version of the library.
struct SystemIcu {
  int major_version = 0;
  decltype(&::uidna_openUTS46) open_uts46 = nullptr;
  decltype(&::uidna_close) close_uts46 = nullptr;
  decltype(&::uidna_nameToASCII_UTF8) name_to_ascii_utf8 = nullptr;
  decltype(&::ucasemap_open) open_case_map = nullptr;
  decltype(&::ucasemap_close) close_case_map = nullptr;
  decltype(&::ucasemap_utf8ToLower) utf8_to_lower = nullptr;
};

// The major versions looked for, newest first: those of the releases the package is made for
// (Debian 12 and 13, Ubuntu 22.04 and 24.04 have 72, 76, 70 and 74) and the ones that follow.
std::span<const int> supported_icu_versions();

// The first of `major_versions` whose library is installed and has every function; nothing
// when there is none. A library that lacks a function is left for the next version. A library
// once loaded stays loaded for the life of the process.
std::optional<SystemIcu> load_system_icu(std::span<const int> major_versions);

// load_system_icu of supported_icu_versions(), looked for once per process, on first use;
// nullptr when the system has none of them.
const SystemIcu* system_icu();

}  // namespace krt::base
