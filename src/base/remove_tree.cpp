#include "base/remove_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_system.h"

namespace krt::base {
namespace {

using base::DirectoryListing;
using base::is_dot_or_dot_dot;
using base::open_listing;

void remove_contents(int directory_fd) {
  const DirectoryListing listing = open_listing(directory_fd);
  if (!listing) {
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!is_dot_or_dot_dot(entry->d_name)) {
      remove_tree(directory_fd, entry->d_name);
    }
  }
}

}  // namespace

bool remove_tree(int directory_fd, const char* name) {
  struct stat info {};
  if (::fstatat(directory_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT;
  }
  if (!S_ISDIR(info.st_mode)) {
    return ::unlinkat(directory_fd, name, 0) == 0;
  }
  // O_NOFOLLOW: should the directory have been swapped for a link since the check above, the
  // open fails instead of descending into wherever the link points.
  if (const base::UniqueFd directory(
          ::openat(directory_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      directory.valid()) {
    remove_contents(directory.get());
  }
  return ::unlinkat(directory_fd, name, AT_REMOVEDIR) == 0;
}

}  // namespace krt::base
