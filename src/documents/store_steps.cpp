#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "documents/os_error.h"
#include "documents/store_steps.h"

namespace krt::documents::detail {
namespace {

// Linux transfers at most this many bytes in one write call anyway.
constexpr std::size_t kMaxWriteChunk = 0x7ffff000;

}  // namespace

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), kMaxWriteChunk));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(os_error_text(errno));
    }
    if (written == 0) {
      return std::unexpected("failed to write whole buffer");
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> sync_file(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) {
      return std::unexpected(os_error_text(errno));
    }
  }
  return {};
}

std::expected<void, std::string> drop_write_bits(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  const mode_t read_only = info.st_mode & 07777 & ~mode_t{0222};
  if (::fchmod(fd, read_only) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  return {};
}

void sync_directory(int directory_fd) {
  ::fsync(directory_fd);
}

}  // namespace krt::documents::detail
