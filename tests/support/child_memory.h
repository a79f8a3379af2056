#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace krt::testing {

// What a piece of work said when it ran in a child process, and how much memory it took.
struct ChildRun {
  // What the work returned; or "out of memory" when an allocation failed, or how the child
  // ended when it said nothing.
  std::string outcome;
  // How far the child's resident memory rose at its peak above where it stood when the work
  // began, in bytes.
  std::size_t peak_growth = 0;
};

// Runs `work` in a forked child process, so that whatever it takes is measured on its own and
// given back with the process. The child may map at most `allowance` bytes beyond what it has
// at the start: work that would take far more then fails an allocation instead of pressing the
// whole machine for memory. (Builds with AddressSanitizer reserve enormous address ranges, so
// there the allowance is not applied.) The work must not use GoogleTest assertions; it tells
// the test what happened through its result.
ChildRun run_in_child(const std::function<std::string()>& work, std::size_t allowance);

}  // namespace krt::testing
