#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Where the program finds krt-extract-text: in a build directory beside the program, and in
// an installation where the install rules put it, ${CMAKE_INSTALL_LIBEXECDIR}/krt-desktop/
// below the prefix of the program's ${CMAKE_INSTALL_BINDIR}. The installed place is found
// from the program's own place rather than from the prefix the build was configured with, so
// that packages (which are built for /usr/local and installed to /usr) and AppImages (whose
// /usr is a mount point of their own) find theirs.
namespace krt::text_extraction {

inline constexpr std::string_view kExtractorName = "krt-extract-text";

// The extractor for the program file `program`: `program`'s directory/krt-extract-text when
// that is a regular file, otherwise the installed place when that is one; nothing when
// neither is.
std::optional<std::filesystem::path> find_extractor(const std::filesystem::path& program);

// The extractor for the running program (base::executable_path_at_start).
std::optional<std::filesystem::path> find_extractor();

// The installed place relative to the directory of the installed program, for example
// "../libexec/krt-desktop/krt-extract-text".
std::filesystem::path installed_extractor_from_program_directory();

}  // namespace krt::text_extraction
