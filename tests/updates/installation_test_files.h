#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// Real files for the installation tests: executables, a Debian package, a gzip file.
namespace krt::updates::test_support {

std::string read_bytes(const std::filesystem::path& path);

// The bytes of two different, real ELF executables: one ends with status 0, the other with 1.
std::string succeeding_executable();
std::string failing_executable();

// Builds a small real Debian package with dpkg-deb in `directory` and returns its path.
std::filesystem::path build_debian_package(const std::filesystem::path& directory);

// Compresses a copy of `file` with gzip and returns the compressed file's path.
std::filesystem::path gzip_copy(const std::filesystem::path& file);

// The permission bits of `path` (links followed).
mode_t permissions_of(const std::filesystem::path& path);

// The names in `directory`, sorted.
std::vector<std::string> entries_of(const std::filesystem::path& directory);

}  // namespace krt::updates::test_support
