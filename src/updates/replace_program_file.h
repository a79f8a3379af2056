#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "updates/update_failure.h"

// Installing an AppImage update: the program file itself is replaced, without administrator
// rights.
namespace krt::updates {

// Replaces `program_file` (through symbolic links, the file they lead to) by `executable`,
// which must be an ELF executable, in one step: the new file is written beside the old one
// under a temporary name, given the old one's permissions, synced and renamed over it. So the
// path names a complete program, the old or the new one, at every moment, even when the
// process is killed or the power fails in the middle, and there is nothing to put back after a
// failure: until the rename the old file is untouched. A new file that a replacement cut off
// by a kill left behind is removed by the next replacement.
//
// Fails with no_temporary_directory_on_same_file_system when no new file can be made in the
// program file's directory (it is not writable, say), with invalid_format for a file that is
// no executable, and with io_error when the program file cannot be found or the new one cannot
// be written; the program file is then as it was.
std::expected<void, InstallFailure> replace_program_file(const std::filesystem::path& program_file,
                                                         std::string_view executable);

}  // namespace krt::updates
