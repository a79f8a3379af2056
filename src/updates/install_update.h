#pragma once

#include <expected>
#include <string_view>

#include "build_config.h"
#include "shell/api/shell_api.h"
#include "updates/check_for_update.h"
#include "updates/download_and_verify.h"
#include "updates/update_failure.h"

// The second half of an update: the verified file installed the way this installation was
// made, then the program restarted. A Debian or RPM package goes through the package manager
// from a temporary directory of its own (install_package.h); anything else replaces the
// program file (replace_program_file.h).
namespace krt::updates {

// Installs verified bytes by the update's package format: a Debian or RPM package through the
// package manager with administrator rights, anything else by replacing the program file.
std::expected<void, InstallFailure> install_verified_file(const AvailableUpdate& update,
                                                          std::string_view bytes);

// Downloads the update's file within `limits` and verifies it with `public_key` (the build's
// update key unless a test brings its own), installs it and asks `shell` to restart the program.
// The installation and the restart request happen under an exit guard of the shell, so that closing
// the window meanwhile does not cut them off; when the program is already ending, nothing is
// installed. Returns success only once the restart has been asked for, and the caller then does
// nothing more: the shell ends the event loop, and the process ends with it. Any failure returns
// before the restart, with the installed program as it was.
std::expected<void, InstallUpdateFailure> install_update(
    shell::Shell& shell, const AvailableUpdate& update,
    std::string_view public_key = build::kUpdatePubkey,
    const TransferLimits& limits = kDownloadLimits);

}  // namespace krt::updates
