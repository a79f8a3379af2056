#include "kill_rounds.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace krt::testing {
namespace {

// The child tells through a pipe that it has started its work, so the random delay counts from
// there and not from a fork that a loaded machine may take long to schedule.
void wait_for_start(int read_end) {
  char byte = 0;
  while (::read(read_end, &byte, 1) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error("cannot read from the child's pipe");
    }
  }
  ::close(read_end);
}

}  // namespace

RoundEnd run_round(int round, std::mt19937& random, std::chrono::microseconds longest_delay,
                   const ChildWork& work) {
  const bool will_be_killed = round % 10 != 0;
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) {
    throw std::runtime_error("cannot create a pipe");
  }
  const pid_t child = ::fork();
  if (child < 0) {
    throw std::runtime_error("cannot fork");
  }
  if (child == 0) {
    // A child that works until it is killed must not outlive a test that stopped early.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(pipe_ends[0]);
    const char started = 's';
    if (::write(pipe_ends[1], &started, 1) != 1) {
      ::_exit(2);
    }
    ::close(pipe_ends[1]);
    // Nothing may leave the child but _exit: an exception unwinding into the test framework
    // would go on to run the remaining tests a second time in the child.
    try {
      work(will_be_killed);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  wait_for_start(pipe_ends[0]);
  if (will_be_killed) {
    std::uniform_int_distribution<long> delay(0, longest_delay.count());
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(child, SIGKILL);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error("cannot wait for the child");
    }
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
    return RoundEnd::kKilled;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? RoundEnd::kFinished : RoundEnd::kFailed;
}

unsigned crash_seed() {
  if (const char* given = std::getenv("KRT_CRASH_SEED"); given != nullptr && *given != '\0') {
    return static_cast<unsigned>(std::strtoul(given, nullptr, 10));
  }
  return std::random_device{}();
}

std::vector<std::string> other_entries(const std::filesystem::path& directory,
                                       const std::vector<std::string>& kept) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (std::find(kept.begin(), kept.end(), name) == kept.end()) {
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace krt::testing
