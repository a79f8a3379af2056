#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "build_config.h"
#include "shell/api/shell_api.h"
#include "updates/check_for_update.h"
#include "updates/download_and_verify.h"
#include "updates/update_failure.h"

// The second half of an update: the verified file installed the way this installation was
// made, then the program restarted. A Debian or RPM package goes through the package manager
// from a temporary directory of its own; anything else replaces the program file. Below the
// whole installation come the package route, the program-file swap, and the temporary
// locations and directories.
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

// Installing a verified Debian or RPM package with administrator rights: through polkit
// first, then with the user's password given to sudo, then through sudo's own prompt.

// The package manager that installs one kind of package.
struct PackageTool {
  std::string_view tool;       // the program run with administrator rights
  std::string_view option;     // its option for installing a package file
  std::string_view extension;  // the package file's extension
};

inline constexpr PackageTool kDebianTool{"dpkg", "-i", "deb"};
inline constexpr PackageTool kRpmTool{"rpm", "-U", "rpm"};

// Writes `package` to "package." + extension in a new temporary directory in the first of
// `locations` that takes it, then runs, until one exits with status 0: `pkexec` tool option
// file; `sudo -S` tool option file with the password from the prompt (see external_programs.h)
// on its standard input; plain `sudo` tool option file. The directory is removed in every
// outcome.
std::expected<void, InstallFailure> install_package(
    std::string_view package, const PackageTool& tool,
    const std::vector<std::filesystem::path>& locations);

// Installing an AppImage update: the program file itself is replaced, without administrator
// rights.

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

// Where an installation makes its temporary directory, and the directory itself.

// The places to try, in order: the system's temporary directory (`TMPDIR` when set and not
// empty, otherwise "/tmp"), the user's cache directory (`XDG_CACHE_HOME` when absolute,
// otherwise ".cache" in the home directory; left out when there is no home directory), and the
// directory that contains `program_file`. Relative paths are made absolute against the
// current working directory. Reads the environment afresh on every call.
std::vector<std::filesystem::path> temporary_locations(const std::filesystem::path& program_file);

// A directory of its own for one installation attempt, removed with its content at the end.
class TemporaryDirectory {
 public:
  // Creates `location`/`prefix` followed by six random characters (base/random_name.h), with `mode`
  // reduced by the umask. A name that exists already is replaced by a new random one. The error is
  // the system's error number.
  static std::expected<TemporaryDirectory, int> create(const std::filesystem::path& location,
                                                       std::string_view prefix, mode_t mode = 0777);

  TemporaryDirectory(TemporaryDirectory&& other) noexcept;
  TemporaryDirectory& operator=(TemporaryDirectory&& other) noexcept;
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  // Removes the directory and everything in it, unless it was kept.
  ~TemporaryDirectory();

  const std::filesystem::path& path() const { return m_path; }

  // Leaves the directory on disk when the object goes away: for the one case where its
  // content is worth more than tidiness (the only copy of the old program file).
  void keep() { m_path.clear(); }

 private:
  explicit TemporaryDirectory(std::filesystem::path path) : m_path(std::move(path)) {}
  void remove();

  std::filesystem::path m_path;
};

}  // namespace krt::updates
