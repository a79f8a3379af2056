#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace krt::base {
namespace {

// Closes a file descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }
  int get() const { return m_fd; }
  // Closes now and reports whether the close succeeded (it can report a failed write).
  bool close() {
    const int fd = m_fd;
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int m_fd;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string random_suffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(8, 'x');
  for (char& c : suffix) {
    c = kAlphabet[generator() % kAlphabet.size()];
  }
  return suffix;
}

// Makes the rename itself durable; a failure here leaves a correct file and is not reported.
void sync_directory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

std::string os_error_text(std::string_view action, const std::filesystem::path& path,
                          int error_number) {
  std::string text(action);
  text += ' ';
  text += path.string();
  text += ": ";
  text += std::strerror(error_number);
  text += " (os error " + std::to_string(error_number) + ")";
  return text;
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return std::unexpected(os_error_text("cannot open", path, errno));
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(os_error_text("cannot read", path, errno));
    }
    if (count == 0) {
      return content;
    }
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes) {
  const std::filesystem::path directory = path.parent_path();
  std::filesystem::path temporary;
  int raw_fd = -1;
  // A unique name in the same directory keeps the final rename on one file system.
  for (int attempt = 0; attempt < 16 && raw_fd < 0; ++attempt) {
    temporary = directory / ("." + path.filename().string() + "." + random_suffix() + ".tmp");
    raw_fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (raw_fd < 0 && errno != EEXIST) {
      return std::unexpected(os_error_text("cannot write", path, errno));
    }
  }
  if (raw_fd < 0) {
    return std::unexpected(os_error_text("cannot write", path, EEXIST));
  }
  FileDescriptor fd(raw_fd);
  int error_number = 0;
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
    error_number = errno;
  }
  if (!fd.close() && error_number == 0) {
    error_number = errno;
  }
  if (error_number == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
    error_number = errno;
  }
  if (error_number != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text("cannot write", path, error_number));
  }
  sync_directory(directory.empty() ? "." : directory);
  return {};
}

std::expected<void, std::string> create_directories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) {
    return std::unexpected(os_error_text("cannot create directory", path, error.value()));
  }
  return {};
}

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(os_error_text("cannot delete", path, errno));
  }
  return {};
}

}  // namespace krt::base
