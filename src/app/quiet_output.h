#pragma once

#include <string_view>

namespace krt::app {

// The program keeps no log and prints nothing while it runs, but the toolkit, the web engine
// and the web processes it starts write warnings to the inherited standard output and error.
// This points both at /dev/null for the whole process tree and keeps a private copy of the
// original standard error for the program's own failure message and for the program started
// again by an update restart, which would otherwise inherit /dev/null.
void silence_output_and_error_streams();

// Writes "error while running KRT: " and `error` to the original standard error.
void report_fatal_error(std::string_view error);

}  // namespace krt::app
