#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/file_system.h"

// Temporary files and directories. A file that is to appear under its name only once it is
// complete is written as a temporary in the same directory first, which keeps the final rename
// on one file system. Its writer holds an exclusive flock on it from creation until it has its
// name, and the kernel drops that lock with the process: a temporary whose lock can be taken
// belongs to no writer that is still running, nothing will ever rename it, and the next writer
// removes it, so temporaries cut off by a crash or a kill do not pile up.
namespace krt::base {

// How the temporaries of one kind are named: `prefix`, then `random_length` characters of
// kRandomNameCharacters (base/random_name.h), then `suffix`.
struct TemporaryNames {
  std::string prefix;
  std::size_t random_length = 0;
  std::string suffix;
  // Whether every name that starts with `prefix` counts as a temporary of this kind, where
  // nothing else in the directory is named so; otherwise only names of exactly the form above.
  bool prefix_is_reserved = false;

  // A new name of this kind, drawn at random.
  std::string draw() const;
  bool matches(std::string_view name) const;
};

// A temporary of one writer, locked for as long as `fd` stays open.
struct LockedTemporary {
  UniqueFd fd;  // open for writing
  std::string name;
};

// Creates a fresh temporary named by `names` in the directory open as `directory_fd`, with mode
// 0666 reduced by the umask, and locks it. A temporary that a concurrent removal of abandoned
// ones took first is left to it and another name drawn. Where the file system has no locks,
// no removal can take the temporary either, and it is used unlocked. The error is the system's
// error number.
std::expected<LockedTemporary, int> create_locked_temporary(int directory_fd,
                                                            const TemporaryNames& names);

// Removes the regular files named by `names` in the directory open as `directory_fd` whose
// lock can be taken: the temporaries that writers which died left behind. Failures are not
// reported; they cost only disk space.
void remove_abandoned_temporaries(int directory_fd, const TemporaryNames& names);

// A directory of its own for one piece of work, removed with its content at the end.
class TemporaryDirectory {
 public:
  // Creates `location`/`prefix` followed by six random characters (base/random_name.h), with
  // `mode` reduced by the umask. A name that exists already is replaced by a new random one.
  // The error is the system's error number.
  static std::expected<TemporaryDirectory, int> create(const std::filesystem::path& location,
                                                       std::string_view prefix, mode_t mode = 0777);

  TemporaryDirectory(TemporaryDirectory&& other) noexcept;
  TemporaryDirectory& operator=(TemporaryDirectory&& other) noexcept;
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  // Removes the directory and everything in it.
  ~TemporaryDirectory();

  const std::filesystem::path& path() const { return m_path; }

 private:
  explicit TemporaryDirectory(std::filesystem::path path) : m_path(std::move(path)) {}
  void remove();

  std::filesystem::path m_path;
};

}  // namespace krt::base
