#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

// Running work in a child process and killing it with SIGKILL at a random moment, so that a
// test can check what the work leaves on disk when it is cut off anywhere.
namespace krt::testing {

// How a round ended.
enum class RoundEnd {
  kKilled,    // SIGKILL ended the child, possibly in the middle of a save
  kFinished,  // the child did all its work and exited with status 0
  kFailed,    // the child exited by itself with another status: its work reported a failure
};

// The work of a child: told whether it will be killed, it either keeps working until then or
// does a finite amount and returns. It calls _exit(1) when its work reports a failure.
using ChildWork = std::function<void(bool will_be_killed)>;

// Forks a child that runs `work` and then exits with status 0. Every tenth round (round 0, 10,
// 20, ...) is let run to its end, so that complete work is checked too however slow the
// machine is. In the other rounds the child is killed between 0 and `longest_delay` after it
// started its work, and since it works until then the kill always lands inside the work.
RoundEnd run_round(int round, std::mt19937& random, std::chrono::microseconds longest_delay,
                   const ChildWork& work);

// The seed for the random delays: KRT_CRASH_SEED when set, so that a failing run can be
// repeated with the seed it printed, otherwise a fresh one.
unsigned crash_seed();

// The names in `directory` other than `kept`, sorted.
std::vector<std::string> other_entries(const std::filesystem::path& directory,
                                       const std::vector<std::string>& kept);

}  // namespace krt::testing
