#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

// Writing a downloaded file to disk in one piece.
namespace krt::updates {

enum class Sync { no, yes };

// Writes all of `bytes` to `path`, which is created with mode 0666 reduced by the umask or
// truncated when a file is there; a symbolic link at `path` is refused, never followed. With a
// `mode`, the file then gets exactly those permission bits. With Sync::yes the data reaches
// the disk before the call returns. The error is the system's error number.
std::expected<void, int> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                          std::optional<mode_t> mode = std::nullopt,
                                          Sync sync = Sync::no);

}  // namespace krt::updates
