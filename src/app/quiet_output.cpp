#include "app/quiet_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "base/file_system.h"
#include "shell/restart.h"

namespace krt::app {
namespace {

// Starts as plain standard error, so a failure reported before the streams are silenced is still
// written.
int g_error_fd = STDERR_FILENO;

}  // namespace

void silence_output_and_error_streams() {
  // The copy must be made before dup2 replaces descriptor 2. The minimum of 3 keeps it clear of
  // the standard streams' own numbers.
  const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved < 0 || null_fd < 0) {
    return;
  }
  g_error_fd = saved;
  shell::remember_error_output(saved);
  ::dup2(null_fd, STDOUT_FILENO);
  ::dup2(null_fd, STDERR_FILENO);
  ::close(null_fd);
}

void report_fatal_error(std::string_view error) {
  std::string line = "error while running KRT: ";
  line += error;
  line += '\n';
  // Nothing is left to tell of a report that cannot be written.
  static_cast<void>(base::write_all(g_error_fd, line));
}

}  // namespace krt::app
