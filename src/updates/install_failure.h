#pragma once

#include <string_view>
#include <variant>

#include "updates/update_failure.h"

// Why an installation attempt ended without a restart. The update task only tells the user
// that the update could not be installed; the kind exists for tests and diagnostics.
namespace krt::updates {

enum class InstallFailure {
  invalid_format,          // the file is not of the kind the package format requires
  no_temporary_directory,  // no temporary location took the staged package (deb, rpm)
  no_temporary_directory_on_same_file_system,  // no new file beside the program file (AppImage)
  package_installation_failed,  // pkexec, "sudo -S" and plain sudo all ended without success
  io_error,        // a status, permission, rename or write failed, or sudo could not be run
  program_ending,  // the program was already ending, so the installation did not start
};

// A failure of the download or of its signature check, passed on unchanged, or one of the
// installation itself.
using InstallUpdateFailure = std::variant<UpdateFailure, InstallFailure>;

// A short lower-case name of the kind, for test output and diagnostics.
std::string_view describe(InstallFailure failure);
std::string_view describe(const InstallUpdateFailure& failure);

}  // namespace krt::updates
