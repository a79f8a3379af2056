/*
 * Starts child programs for the tests through posix_spawnp, and either leaves the child running
 * for the caller to reap or waits for it and reduces its end to one integer.
 */
#include "test_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace krt::updates::test_support {

namespace {

// `argv` must hold at least the program name, because its first element is both looked up and
// quoted in the error.
pid_t spawn(const std::vector<std::string>& argv, bool quiet) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const auto& argument : argv) {
    pointers.push_back(const_cast<char*>(argument.c_str()));
  }
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (quiet) {
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    throw std::runtime_error("cannot start " + argv.front());
  }
  return pid;
}

}  // namespace

pid_t start_program(const std::vector<std::string>& argv) {
  return spawn(argv, false);
}

int run_program(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv, true);
  int status = 0;
  // A signal can interrupt the wait before the child ends, so EINTR only repeats the call.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace krt::updates::test_support
