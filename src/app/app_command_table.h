#pragma once

#include <vector>

#include "shell/api/shell_api.h"

namespace krt::app {

// The seven app commands pages may call, each bound to the shell: the server and link
// commands, the browser sign-in and the document hand-over.
std::vector<shell::CommandSpec> app_command_table(shell::Shell& shell);

}  // namespace krt::app
