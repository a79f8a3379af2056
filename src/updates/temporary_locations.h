#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

// Where an installation makes its temporary directory, and the directory itself.
namespace krt::updates {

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
