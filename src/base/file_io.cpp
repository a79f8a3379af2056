#include "base/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/random_name.h"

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

// A temporary file is named ".<file name>.<suffix>.tmp", the suffix being kSuffixLength
// characters from kSuffixAlphabet.
constexpr std::string_view kSuffixAlphabet = kRandomNameCharacters;
constexpr std::size_t kSuffixLength = 8;
constexpr std::string_view kTemporaryExtension = ".tmp";

std::string temporary_prefix(const std::filesystem::path& path) {
  return "." + path.filename().string() + ".";
}

bool is_temporary_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kSuffixLength + kTemporaryExtension.size() ||
      !name.starts_with(prefix) || !name.ends_with(kTemporaryExtension)) {
    return false;
  }
  return name.substr(prefix.size(), kSuffixLength).find_first_not_of(kSuffixAlphabet) ==
         std::string_view::npos;
}

int lock(int fd, int operation) {
  int result = 0;
  while ((result = ::flock(fd, operation)) != 0 && errno == EINTR) {
  }
  return result;
}

// A save holds a lock on its temporary file until the file has its final name, and the lock
// goes away with the process when that is killed. A temporary file that can be locked was
// therefore left by a save that was cut off, and nothing will ever rename or remove it.
void remove_if_abandoned(int directory_fd, const char* name) {
  FileDescriptor fd(
      ::openat(directory_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0 || lock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return;
  }
  // The name may have been given to another file since it was opened: only the locked one goes.
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
      ::fstatat(directory_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
    ::unlinkat(directory_fd, name, 0);
  }
}

// Without this, every save cut off by a crash or a kill would leave one more temporary file
// beside the target for good. Failures are not reported: they cost only disk space.
void remove_abandoned_temporaries(const std::filesystem::path& directory, std::string_view prefix) {
  DIR* const entries = ::opendir(directory.c_str());
  if (entries == nullptr) {
    return;
  }
  while (const dirent* entry = ::readdir(entries)) {
    if (is_temporary_name(entry->d_name, prefix)) {
      remove_if_abandoned(::dirfd(entries), entry->d_name);
    }
  }
  ::closedir(entries);
}

struct Temporary {
  std::filesystem::path path;
  int fd;
};

// Creates a new temporary file for `path` in the same directory, which keeps the final rename
// on one file system, and locks it. Fails with the error number.
std::expected<Temporary, int> create_temporary(const std::filesystem::path& path) {
  const std::string prefix = temporary_prefix(path);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path temporary = path.parent_path() / (prefix + random_name(kSuffixLength) +
                                                            std::string(kTemporaryExtension));
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) {
        continue;
      }
      return std::unexpected(errno);
    }
    // Another save may have found the new file unlocked and removed it before the lock was
    // taken; then a fresh one is made. Where the file system has no locks, no save can lock
    // the file to remove it either.
    if (lock(fd, LOCK_EX) != 0 && errno != EOPNOTSUPP && errno != ENOLCK && errno != ENOSYS) {
      const int error_number = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return std::unexpected(error_number);
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_nlink > 0) {
      return Temporary{std::move(temporary), fd};
    }
    ::close(fd);
  }
  return std::unexpected(EEXIST);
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
  if (auto replaced = replace_file_atomically(path, bytes, std::nullopt); !replaced) {
    return std::unexpected(os_error_text("cannot write", path, replaced.error().error_number));
  }
  return {};
}

std::expected<void, ReplaceFailure> replace_file_atomically(const std::filesystem::path& path,
                                                            std::string_view bytes,
                                                            std::optional<mode_t> mode) {
  const std::filesystem::path directory = path.parent_path().empty() ? "." : path.parent_path();
  remove_abandoned_temporaries(directory, temporary_prefix(path));
  auto temporary = create_temporary(path);
  if (!temporary) {
    return std::unexpected(ReplaceFailure{.no_new_file = true, .error_number = temporary.error()});
  }
  // The file stays open, and so locked, until it has its final name; fsync has reported any
  // failed write by then, so a failing close afterwards has nothing left to tell. The
  // permissions are set before fsync, which makes them as durable as the bytes.
  FileDescriptor fd(temporary->fd);
  int error_number = 0;
  if (!write_all(fd.get(), bytes) || (mode && ::fchmod(fd.get(), *mode) != 0) ||
      ::fsync(fd.get()) != 0 || ::rename(temporary->path.c_str(), path.c_str()) != 0) {
    error_number = errno;
  }
  if (error_number != 0) {
    ::unlink(temporary->path.c_str());
    return std::unexpected(ReplaceFailure{.no_new_file = false, .error_number = error_number});
  }
  fd.close();
  sync_directory(directory);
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
