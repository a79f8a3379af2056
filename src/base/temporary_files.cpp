#include "base/temporary_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/random_name.h"

namespace krt::base {
namespace {

// How often a new temporary file's name is drawn before giving up.
constexpr int kFileNameAttempts = 16;

// A temporary directory's name ends in this many random characters. 36 to the power of six
// names exist; kDirectoryNameAttempts collisions in a row mean something else is wrong with
// the location.
constexpr std::size_t kDirectoryRandomLength = 6;
constexpr int kDirectoryNameAttempts = 1000;

int lock(int fd, int operation) {
  int result = 0;
  while ((result = ::flock(fd, operation)) != 0 && errno == EINTR) {
  }
  return result;
}

// Whether `name` in the directory is still the file open as `fd`: the name may have been given
// to another file since it was opened.
bool name_refers_to(int directory_fd, const char* name, int fd) {
  struct stat by_name {};
  struct stat by_fd {};
  return ::fstatat(directory_fd, name, &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &by_fd) == 0 && by_name.st_dev == by_fd.st_dev &&
         by_name.st_ino == by_fd.st_ino;
}

bool is_regular_file(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string TemporaryNames::draw() const {
  return prefix + random_name(random_length) + suffix;
}

bool TemporaryNames::matches(std::string_view name) const {
  if (!name.starts_with(prefix)) {
    return false;
  }
  if (prefix_is_reserved) {
    return true;
  }
  if (name.size() != prefix.size() + random_length + suffix.size() || !name.ends_with(suffix)) {
    return false;
  }
  return name.substr(prefix.size(), random_length).find_first_not_of(kRandomNameCharacters) ==
         std::string_view::npos;
}

std::expected<LockedTemporary, int> create_locked_temporary(int directory_fd,
                                                            const TemporaryNames& names) {
  for (int attempt = 0; attempt < kFileNameAttempts; ++attempt) {
    std::string name = names.draw();
    UniqueFd fd(::openat(directory_fd, name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) {
      if (errno == EEXIST) {
        continue;
      }
      return std::unexpected(errno);
    }
    // Between the creation and the lock, a writer removing abandoned temporaries may have found
    // the new file unlocked; it then holds the lock or has already removed the name.
    if (lock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      continue;
    }
    if (!name_refers_to(directory_fd, name.c_str(), fd.get())) {
      continue;
    }
    return LockedTemporary{std::move(fd), std::move(name)};
  }
  return std::unexpected(EEXIST);
}

void remove_abandoned_temporaries(int directory_fd, const TemporaryNames& names) {
  const DirectoryListing listing = open_listing(directory_fd);
  if (!listing) {
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!names.matches(entry->d_name)) {
      continue;
    }
    const UniqueFd fd(::openat(directory_fd, entry->d_name,
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid() || lock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    // Only the file locked goes, in case the name was given to another since it was opened.
    if (is_regular_file(fd.get()) && name_refers_to(directory_fd, entry->d_name, fd.get())) {
      ::unlinkat(directory_fd, entry->d_name, 0);
    }
  }
}

std::expected<TemporaryDirectory, int> TemporaryDirectory::create(
    const std::filesystem::path& location, std::string_view prefix, mode_t mode) {
  for (int attempt = 0; attempt < kDirectoryNameAttempts; ++attempt) {
    auto candidate = location / (std::string(prefix) + random_name(kDirectoryRandomLength));
    if (::mkdir(candidate.c_str(), mode) == 0) {
      return TemporaryDirectory(std::move(candidate));
    }
    if (errno != EEXIST) {
      return std::unexpected(errno);
    }
  }
  return std::unexpected(EEXIST);
}

TemporaryDirectory::TemporaryDirectory(TemporaryDirectory&& other) noexcept
    : m_path(std::exchange(other.m_path, {})) {
}

TemporaryDirectory& TemporaryDirectory::operator=(TemporaryDirectory&& other) noexcept {
  if (this != &other) {
    remove();
    m_path = std::exchange(other.m_path, {});
  }
  return *this;
}

TemporaryDirectory::~TemporaryDirectory() {
  remove();
}

void TemporaryDirectory::remove() {
  if (!m_path.empty()) {
    // Symbolic links inside are removed, never followed.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
    m_path.clear();
  }
}

}  // namespace krt::base
