/*
 * Clears m_fd before closing, so the destructor cannot close the number again.
 */
#include "documents/unique_fd.h"

#include <cerrno>

namespace krt::documents {

int UniqueFd::close_reporting_error() {
  const int fd = std::exchange(m_fd, -1);
  if (fd >= 0 && ::close(fd) != 0) {
    return errno;
  }
  return 0;
}

}  // namespace krt::documents
