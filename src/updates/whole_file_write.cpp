/*
 * Opens the file, writes the bytes, applies mode and sync, and closes it, handing back the first
 * error met. Nothing is removed on failure, so a partly written file can remain at the path.
 */
#include "updates/whole_file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace krt::updates {
namespace {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    // One write may take fewer bytes than offered: when 4 of 10 are taken, the next round offers
    // the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int finish(int fd, std::optional<mode_t> mode, Sync sync) {
  // The umask does not apply to fchmod, and calling it before fsync lets the sync cover the new
  // mode too.
  if (mode && ::fchmod(fd, *mode) != 0) {
    return errno;
  }
  if (sync == Sync::yes && ::fsync(fd) != 0) {
    return errno;
  }
  return 0;
}

}  // namespace

std::expected<void, int> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                          std::optional<mode_t> mode, Sync sync) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    return std::unexpected(errno);
  }
  int error = write_all(fd, bytes);
  if (error == 0) {
    error = finish(fd, mode, sync);
  }
  // A failed close can report a write the system gave up on, so it counts like the write.
  if (::close(fd) != 0 && error == 0 && errno != EINTR) {
    error = errno;
  }
  if (error != 0) {
    return std::unexpected(error);
  }
  return {};
}

}  // namespace krt::updates
