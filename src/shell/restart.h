#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace krt::shell {

// Remembers the arguments of this run (all but the program name) for a restart.
void remember_arguments(int argc, char** argv);

// Remembers `fd` as the standard error of a program started again: the error output this
// process was started with, kept open after its own standard error was pointed elsewhere.
void remember_error_output(int fd);

// Starts the program file (base::program_file) again with the remembered arguments, detached from
// this process, with the remembered error output as its standard error, in this process's
// environment less the engine switches that this process set for itself. Returns false
// when it could not be started.
bool start_program_again();

}  // namespace krt::shell
