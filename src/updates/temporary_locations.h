#pragma once

#include <filesystem>
#include <vector>

// Where an installation makes its temporary directory.
namespace krt::updates {

// The places to try, in order: the system's temporary directory (`TMPDIR` when set and not
// empty, otherwise "/tmp"), the user's cache directory (`XDG_CACHE_HOME` when absolute,
// otherwise ".cache" in the home directory; left out when there is no home directory), and the
// directory that contains `program_file`. Relative paths are made absolute against the
// current working directory. Reads the environment afresh on every call.
std::vector<std::filesystem::path> temporary_locations(const std::filesystem::path& program_file);

}  // namespace krt::updates
