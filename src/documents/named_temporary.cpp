// The way a document reaches its name where the file system has no unnamed files.
//
// Each store writes a temporary of its own, named kTemporaryPrefix followed by random
// characters, so concurrent stores never share a file. The store holds an exclusive flock on
// its temporary from creation until the temporary has been renamed. A temporary whose lock can
// be taken therefore belongs to no running store: its store died (the kernel drops the lock
// with the process). Every store removes such stale temporaries from its directory before it
// writes, and pruning removes whole old version directories, so temporaries cannot pile up.

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/random_name.h"
#include "documents/dir_listing.h"
#include "documents/os_error.h"
#include "documents/store_document.h"
#include "documents/store_steps.h"
#include "documents/unique_fd.h"

namespace krt::documents::detail {
namespace {

constexpr int kNameAttempts = 16;
constexpr std::size_t kSuffixLength = 12;

// Whether `name` in the directory is still the file open as `fd`.
bool name_refers_to(int directory_fd, const char* name, int fd) {
  struct stat by_name {};
  struct stat by_fd {};
  return ::fstatat(directory_fd, name, &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &by_fd) == 0 && by_name.st_dev == by_fd.st_dev &&
         by_name.st_ino == by_fd.st_ino;
}

}  // namespace

std::expected<Temporary, std::string> create_locked_temporary(int directory_fd) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = std::string(kTemporaryPrefix) + base::random_name(kSuffixLength);
    UniqueFd fd(::openat(directory_fd, name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) {
      if (errno == EEXIST) {
        continue;
      }
      return std::unexpected(os_error_text(errno));
    }
    // Between the creation and the lock, a store cleaning up may have found the new file
    // unlocked; it then holds the lock or has already removed the name. The file is left to it
    // and a fresh name taken. Where the file system has no locks at all, cleaning never removes
    // anything, so the file is used unlocked.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      continue;
    }
    if (!name_refers_to(directory_fd, name.c_str(), fd.get())) {
      continue;
    }
    return Temporary{std::move(fd), std::move(name)};
  }
  return std::unexpected(os_error_text(EEXIST));
}

// A taken name is success: the store that got there first has put a complete file there.
std::expected<void, std::string> move_into_place(int directory_fd, const char* temporary,
                                                 const char* name) {
  if (::renameat2(directory_fd, temporary, directory_fd, name, RENAME_NOREPLACE) == 0) {
    return {};
  }
  if (errno == EEXIST) {
    ::unlinkat(directory_fd, temporary, 0);
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return std::unexpected(os_error_text(errno));
  }
  // Without RENAME_NOREPLACE a hard link still refuses to replace; the temporary name then
  // goes away on its own.
  if (::linkat(directory_fd, temporary, directory_fd, name, 0) != 0 && errno != EEXIST) {
    return std::unexpected(os_error_text(errno));
  }
  ::unlinkat(directory_fd, temporary, 0);
  return {};
}

void remove_stale_temporaries(int directory_fd) {
  const DirHandle listing = open_listing(directory_fd);
  if (!listing) {
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view entry_name = entry->d_name;
    if (!entry_name.starts_with(kTemporaryPrefix)) {
      continue;
    }
    UniqueFd fd(
        ::openat(directory_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    if (name_refers_to(directory_fd, entry->d_name, fd.get())) {
      ::unlinkat(directory_fd, entry->d_name, 0);
    }
  }
}

}  // namespace krt::documents::detail
