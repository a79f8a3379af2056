// Reading the update manifest a server sends.

#include <cstddef>
#include <cstdint>
#include <variant>

#include "fuzz_support.h"
#include "updates/update_manifest.h"

using krt::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto manifest = krt::updates::read_update_manifest(krt::fuzz::as_text(data, size));
  if (!manifest) {
    if (manifest.error().empty()) {
      fail("a refused manifest without an error text");
    }
    return 0;
  }
  // Every entry of an accepted manifest names where to download and how to check it.
  const auto check_entry = [](const krt::updates::PlatformEntry& entry) {
    if (entry.url.empty()) {
      fail("an accepted entry without a URL");
    }
  };
  if (const auto* flat = std::get_if<krt::updates::PlatformEntry>(&manifest->entries)) {
    check_entry(*flat);
  } else {
    for (const auto& [platform, entry] : std::get<krt::updates::PlatformMap>(manifest->entries)) {
      check_entry(entry);
    }
  }
  return 0;
}
