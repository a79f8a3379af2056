#include "support/child_memory.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <fstream>
#include <new>
#include <sstream>

namespace krt::testing {
namespace {

// The child's peak resident size so far, in bytes. A forked child starts with its resident
// size at fork as its peak.
std::size_t peak_resident_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// The size of the child's address space now, in bytes.
std::size_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// AddressSanitizer reserves enormous address ranges, which a ceiling on the address space
// would break.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceCanBeLimited = false;
#else
constexpr bool kAddressSpaceCanBeLimited = true;
#endif

void limit_address_space(std::size_t allowance) {
  if (!kAddressSpaceCanBeLimited) {
    return;
  }
  const rlim_t ceiling = mapped_bytes() + allowance;
  const rlimit limit{ceiling, ceiling};
  ::setrlimit(RLIMIT_AS, &limit);
}

std::string outcome_of(const std::function<std::string()>& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& error) {
    return std::string("threw: ") + error.what();
  }
}

[[noreturn]] void run_child(int report, const std::function<std::string()>& work,
                            std::size_t allowance) {
  limit_address_space(allowance);
  const std::size_t before = peak_resident_bytes();
  const std::string outcome = outcome_of(work);
  const std::size_t after = peak_resident_bytes();
  const std::string message = std::to_string(after - before) + '\n' + outcome;
  std::size_t written = 0;
  while (written < message.size()) {
    const ssize_t count = ::write(report, message.data() + written, message.size() - written);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      ::_exit(3);
    }
    written += static_cast<std::size_t>(count);
  }
  // No exit handlers: they belong to the test program, which goes on in the parent.
  ::_exit(0);
}

}  // namespace

ChildRun run_in_child(const std::function<std::string()>& work, std::size_t allowance) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return {"no pipe", 0};
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return {"no child", 0};
  }
  if (pid == 0) {
    ::close(ends[0]);
    run_child(ends[1], work, allowance);
  }
  ::close(ends[1]);
  std::string message;
  char buffer[4096];
  while (true) {
    const ssize_t count = ::read(ends[0], buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      break;
    }
    message.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const auto line_end = message.find('\n');
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || line_end == std::string::npos) {
    std::ostringstream ended;
    if (WIFSIGNALED(status)) {
      ended << "the child ended by signal " << WTERMSIG(status);
    } else {
      ended << "the child ended with status " << WEXITSTATUS(status);
    }
    return {ended.str(), 0};
  }
  return {message.substr(line_end + 1), std::stoul(message.substr(0, line_end))};
}

}  // namespace krt::testing
