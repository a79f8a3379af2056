#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "updates/install_failure.h"

// Installing an AppImage update: the program file itself is replaced, without administrator
// rights, and put back when the new file cannot be written.
namespace krt::updates {

// The name of the saved old program file inside the temporary directory.
inline constexpr std::string_view kBackupName = "current_app.AppImage";

// Replaces `program_file` (through symbolic links, the file they lead to) by `executable`,
// which must be an ELF executable. The old file is first moved aside into a new directory of
// mode 0700 in the first of `locations` that is on the program file's file system; the new file
// gets the old one's permissions. When writing fails the old file is moved back. The temporary
// directory is removed at the end, except when the old file could not be moved back: then it
// holds the only copy of the old version and stays.
std::expected<void, InstallFailure> replace_program_file(
    const std::filesystem::path& program_file, std::string_view executable,
    const std::vector<std::filesystem::path>& locations);

}  // namespace krt::updates
