#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace krt::shell {

// Remembers the arguments of this run (all but the program name) for a restart.
void remember_arguments(int argc, char** argv);

// Starts the program file (base::program_file) again with the remembered arguments, detached from
// this process. Returns false when it could not be started.
bool start_program_again();

}  // namespace krt::shell
