/*
 * Reopens a directory through "." so the listing gets its own read position, which dup would
 * share.
 */
#include "documents/dir_listing.h"

#include <fcntl.h>
#include <unistd.h>

namespace krt::documents::detail {

DirHandle open_listing(int directory_fd) {
  const int fd = ::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DirHandle listing(fd < 0 ? nullptr : ::fdopendir(fd), &::closedir);
  // fdopendir takes ownership of the descriptor only on success.
  if (!listing && fd >= 0) {
    ::close(fd);
  }
  return listing;
}

}  // namespace krt::documents::detail
