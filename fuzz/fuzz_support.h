#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

// What the fuzz targets share: the input seen as text, the report of a broken property, and a
// scratch directory for the targets whose code reads or writes files.
namespace krt::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Prints `what` and aborts, so that libFuzzer keeps the input that broke the property and the
// run counts as a crash.
[[noreturn]] void fail(std::string_view what);

// Splits `text` at its first NUL byte. Targets that take two texts read them this way: the
// second one is absent when the input holds no NUL byte.
std::pair<std::string_view, std::optional<std::string_view>> split_at_nul(std::string_view text);

// A directory of this process under TMPDIR (or /tmp), created on the first call and removed
// with everything in it when the process exits normally.
const std::filesystem::path& scratch_directory();

// Empties `directory` without removing it; files that lost their write permission go too.
void empty_directory(const std::filesystem::path& directory);

}  // namespace krt::fuzz
