#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>

// A directory of its own for one installation attempt, removed with its content at the end.
namespace krt::updates {

class TemporaryDirectory {
 public:
  // Creates `location`/`prefix` followed by six characters drawn at random from "A"-"Z",
  // "a"-"z" and "0"-"9", with `mode` reduced by the umask. A name that exists already is
  // replaced by a new random one. The error is the system's error number.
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
