#pragma once

#include <filesystem>
#include <optional>

// The program file: the file an AppImage update replaces and a restart starts again.
namespace krt::base {

// The path of the running executable with symbolic links resolved, as it was when the process
// started; nothing when the system did not tell. Later moves of the file do not change it.
const std::optional<std::filesystem::path>& executable_path_at_start();

// The value of APPIMAGE when it is set and not empty, otherwise the executable's path noted at
// start. Looked up afresh on every call, since the environment is the source.
std::optional<std::filesystem::path> program_file();

}  // namespace krt::base
