#include "app/app_command_table.h"

#include "documents/open_document.h"
#include "server/app_commands.h"
#include "sign_in/sign_in_command.h"

namespace krt::app {

std::vector<shell::CommandSpec> app_command_table(shell::Shell& shell) {
  std::vector<shell::CommandSpec> table = server::server_commands(shell);
  table.push_back(sign_in::sign_in_in_browser_command(shell));
  table.push_back(documents::open_document_command(shell));
  return table;
}

}  // namespace krt::app
