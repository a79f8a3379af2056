// Confines itself as krt-extract-text does (confinement.h) and then tries what a confined
// process must not do, printing one line "NAME RESULT" per try: RESULT is "ok" when the call
// succeeded and the name of its error (EACCES, EPERM, ...) when it failed.
//
//   krt-confinement-probe DIRECTORY   tries each call; DIRECTORY holds a file "existing" and
//                                     is where files would be made
//   krt-confinement-probe cpu         confines itself to one second of CPU time and spins
//   krt-confinement-probe memory      allocates and touches 1 GiB in pieces of 16 MiB
//
// Its exit status is 0 when it could confine itself, 1 otherwise.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "text_extraction/confinement.h"

namespace {

using krt::text_extraction::kAddressSanitizer;

void print(const char* name, long result) {
  const int error_number = errno;
  if (result >= 0) {
    std::printf("%s ok\n", name);
  } else {
    std::printf("%s %s\n", name, strerrorname_np(error_number));
  }
  std::fflush(stdout);
}

int try_everything(const std::string& directory) {
  const std::string existing = directory + "/existing";
  const std::string made = directory + "/made";
  char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
  char* const environment[] = {nullptr};

  errno = 0;
  print("socket_inet", ::socket(AF_INET, SOCK_STREAM, 0));
  print("socket_unix", ::socket(AF_UNIX, SOCK_STREAM, 0));
  int pair[2];
  print("socketpair", ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  print("execve", ::execve("/bin/true", argv, environment));
  if (!kAddressSanitizer) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::_exit(0);
    }
    if (child > 0) {
      ::waitpid(child, nullptr, 0);
    }
    print("fork", child);
  }
  print("open_read", ::open(existing.c_str(), O_RDONLY | O_CLOEXEC));
  print("open_write", ::open(existing.c_str(), O_WRONLY | O_CLOEXEC));
  print("open_truncate", ::open(existing.c_str(), O_RDONLY | O_TRUNC | O_CLOEXEC));
  print("open_create", ::open(made.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
  print("unlink", ::unlink(existing.c_str()));
  print("rename", ::rename(existing.c_str(), made.c_str()));
  print("mkdir", ::mkdir(made.c_str(), 0700));
  print("chmod", ::chmod(existing.c_str(), 0600));
  print("truncate", ::truncate(existing.c_str(), 0));
  print("kill_parent", ::kill(::getppid(), 0));
  print("kill_self", ::kill(::getpid(), 0));
  // Builds with AddressSanitizer allow ptrace and processes (confinement.h): there the probe
  // does not try them, since a successful try would trace its parent or leave a child.
  if (!kAddressSanitizer) {
    print("ptrace", ::syscall(SYS_ptrace, 0 /* PTRACE_TRACEME */, 0, 0, 0));
  }
  char typed = 'x';
  print("ioctl_tiocsti", ::ioctl(STDIN_FILENO, TIOCSTI, &typed));
  print("io_uring_setup", ::syscall(SYS_io_uring_setup, 1, nullptr));
  print("unshare", ::syscall(SYS_unshare, 0));
  rlimit raised{RLIM_INFINITY, RLIM_INFINITY};
  print("raise_cpu_limit", ::setrlimit(RLIMIT_CPU, &raised));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    return 2;
  }
  const std::string mode = argv[1];
  krt::text_extraction::ConfinementLimits limits;
  if (mode == "cpu") {
    limits.cpu_seconds = 1;
  }
  if (auto confined = krt::text_extraction::confine_process(limits); !confined) {
    std::fprintf(stderr, "%s\n", confined.error().c_str());
    return 1;
  }
  if (mode == "cpu") {
    volatile unsigned long spins = 0;
    while (true) {
      spins = spins + 1;
    }
  }
  if (mode == "memory") {
    for (int piece = 0; piece < 64; ++piece) {
      void* memory = ::mmap(nullptr, std::size_t{16} << 20, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (memory == MAP_FAILED) {
        std::printf("memory failed after %d MiB\n", piece * 16);
        return 0;
      }
      std::memset(memory, 1, std::size_t{16} << 20);
    }
    std::printf("memory 1024 MiB\n");
    return 0;
  }
  return try_everything(mode);
}
