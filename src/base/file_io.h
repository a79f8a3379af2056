#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Whole-file reads and writes. Failures are texts that carry the system's message and error
// number, ready to be passed on to a caller.
namespace krt::base {

// The description of the system error `error_number` for an operation on `path`,
// for example "cannot write /x/y: Permission denied (os error 13)". For a text that must not
// name the path, see error_text_without_path in file_system.h.
std::string os_error_text(std::string_view action, const std::filesystem::path& path,
                          int error_number);

// The whole content of the file. With `max_bytes`, a longer file is refused after reading no
// more than one byte past the limit, as "cannot read /x/y: File too large (os error 27)".
std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  std::optional<std::size_t> max_bytes = {});

// Replaces the whole file with `bytes` so that readers see either the old or the new content:
// the bytes go to a new file in the same directory, are synced and renamed over the target.
// A new file gets mode 0666 reduced by the umask. Temporary files that earlier writes of the
// same file left behind when they were cut off are removed first; those of writes still going
// on are left alone.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes);

// Why a whole-file replacement failed: the system's error number, and whether it came before
// anything was written, because no new file could be made in the target's directory.
struct ReplaceFailure {
  bool no_new_file = false;
  int error_number = 0;
};

// What write_file_atomically does, with the new file's permissions given: with a `mode`, the
// new file gets exactly those bits (set-user-ID and the like included) before it takes the
// name, so the name never stands for a file with other permissions. Until the rename the
// target is untouched; a failure removes the new file again.
std::expected<void, ReplaceFailure> replace_file_atomically(const std::filesystem::path& path,
                                                            std::string_view bytes,
                                                            std::optional<mode_t> mode);

// Creates the directory and its missing parents with mode 0777 reduced by the umask.
std::expected<void, std::string> create_directories(const std::filesystem::path& path);

// Deletes a file; a file that does not exist counts as deleted.
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

}  // namespace krt::base
