#include "base/file_system.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace krt::base {
namespace {

// Linux transfers at most this many bytes in one write call anyway.
constexpr std::size_t kMaxWriteChunk = 0x7ffff000;

}  // namespace

void UniqueFd::reset(int fd) {
  if (m_fd >= 0) {
    ::close(m_fd);
  }
  m_fd = fd;
}

DirectoryListing open_listing(int directory_fd) {
  const int fd = ::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DirectoryListing listing(fd < 0 ? nullptr : ::fdopendir(fd), &::closedir);
  if (!listing && fd >= 0) {
    ::close(fd);
  }
  return listing;
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), kMaxWriteChunk));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(errno);
    }
    if (written == 0) {
      return std::unexpected(kNothingWritten);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, int> sync_file(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) {
      return std::unexpected(errno);
    }
  }
  return {};
}

void sync_directory(int directory_fd) {
  // A descriptor opened with O_PATH cannot be synced itself; one of its own can.
  const UniqueFd directory(::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) {
    ::fsync(directory.get());
  }
}

std::string error_text_without_path(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns a pointer to the message, which may or may not be `buffer`.
  const char* message = ::strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace krt::base
