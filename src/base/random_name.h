#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Random characters for the names of new files and directories, which are then created
// exclusively (O_EXCL, mkdir) so that a name someone else took first is simply drawn again.
namespace krt::base {

// The characters random_name draws from: lower-case letters and digits, so that no two names
// differ only in case on a file system that ignores it.
inline constexpr std::string_view kRandomNameCharacters = "abcdefghijklmnopqrstuvwxyz0123456789";

// `length` characters drawn at random from kRandomNameCharacters. The generator is seeded from
// the system's random source once per thread; the names need to be unlikely to collide, not
// unpredictable, since creating them exclusively is what keeps them safe.
std::string random_name(std::size_t length);

}  // namespace krt::base
