#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "updates/password_prompt.h"

// The external programs of an installation (pkexec, the password prompts, sudo): found on
// PATH, started with an explicit argument list and never through a shell, and waited for.
// Children get the program's environment, none of its open files besides their three standard
// streams, an empty signal mask and the default action for SIGPIPE.
namespace krt::updates {

// How a program ended: its exit status, or 128 plus the signal's number when a signal ended
// it, so that only a normal exit with 0 reads as success.
using ExitStatus = int;

// Runs `argv` with the program's own standard streams. The error is the system's error number
// when the program could not be started.
std::expected<ExitStatus, int> run_and_wait(const std::vector<std::string>& argv);

// Runs `argv` with its standard output read into `output`; standard input and error are the
// program's own.
std::expected<ExitStatus, int> run_reading_output(const std::vector<std::string>& argv,
                                                  SecretText& output);

enum class InputFailure {
  not_started,  // the program could not be started
  not_written,  // its standard input did not take all of the input
};

// Runs `argv` with all three standard streams as pipes: writes `input` to its standard input
// and closes it, reads and drops everything it writes, and waits for it.
std::expected<ExitStatus, InputFailure> run_with_input(const std::vector<std::string>& argv,
                                                       std::string_view input);

}  // namespace krt::updates
