/*
 * Reports broken properties, splits inputs and lends fuzz targets a scratch directory. The
 * directory is made on first use and shared by later calls in the process. A failure in the
 * helpers themselves also ends in fail(), so it shows up as a crash too.
 */
#include "fuzz_support.h"

#include <stdlib.h>

#include <cstdio>
#include <string>
#include <system_error>

namespace krt::fuzz {

void fail(std::string_view what) {
  std::fprintf(stderr, "broken property: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

std::pair<std::string_view, std::optional<std::string_view>> split_at_nul(std::string_view text) {
  const auto nul = text.find('\0');
  if (nul == std::string_view::npos) {
    return {text, std::nullopt};
  }
  // Only the first NUL counts: "a\0b\0c" gives "a" and "b\0c", which a caller can split again. A
  // NUL at the very end gives a second text that is present but empty.
  return {text.substr(0, nul), text.substr(nul + 1)};
}

namespace {

std::filesystem::path make_scratch_directory() {
  const char* base = std::getenv("TMPDIR");
  // An unset, empty or relative TMPDIR falls back to /tmp, so the path does not depend on the
  // working directory.
  std::string pattern = (base != nullptr && *base == '/') ? base : "/tmp";
  pattern += "/krt-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    fail("cannot create a scratch directory");
  }
  return pattern;
}

// Removes the scratch directory at exit. A crash leaves it behind on purpose: what the code
// under test wrote may help to understand the crash.
struct ScratchDirectory {
  std::filesystem::path path = make_scratch_directory();
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::filesystem::path& scratch_directory() {
  static const ScratchDirectory directory;
  return directory.path;
}

void empty_directory(const std::filesystem::path& directory) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    std::filesystem::remove_all(entry.path(), error);
    if (error) {
      fail("cannot empty the scratch directory: " + error.message());
    }
  }
}

}  // namespace krt::fuzz
