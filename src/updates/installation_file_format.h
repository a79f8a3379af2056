#pragma once

#include <expected>
#include <string_view>

#include "updates/install_failure.h"
#include "updates/installation.h"

// The test a verified file must pass before it is installed: a Debian package for dpkg, an RPM
// package for rpm, or an ELF executable that replaces the program file.
namespace krt::updates {

// Succeeds when `bytes` have the length and the leading bytes of the kind `format` installs
// (an ELF executable for appimage and unknown); fails with invalid_format otherwise. A gzip
// file is never accepted as an executable, and nothing is ever unpacked.
std::expected<void, InstallFailure> check_installation_file(PackageFormat format,
                                                            std::string_view bytes);

}  // namespace krt::updates
