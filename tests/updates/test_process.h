#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace krt::updates::test_support {

// Starts `argv` (the program is searched on PATH) with the test's environment and streams.
// Throws when it cannot be started.
pid_t start_program(const std::vector<std::string>& argv);

// Starts `argv` with its standard output discarded and waits for it; the exit status, or -1 when it
// did not exit normally.
int run_program(const std::vector<std::string>& argv);

}  // namespace krt::updates::test_support
