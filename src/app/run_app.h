#pragma once

// The program's entry: builds the shell, registers the commands, runs the event loop and
// returns the process's exit status once the last window closed.
namespace krt::app {

int run_app(int argc, char** argv);

}  // namespace krt::app
