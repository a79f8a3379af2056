/*
 * Puts together the application's list of commands and derives from such a list the permissions
 * that pages of the server get. The commands share the shell, the chosen server, the document
 * shelf and the search through the references and shared pointers handed in.
 */
#include "app/app_command_table.h"

#include <algorithm>
#include <iterator>

#include "documents/open_document.h"
#include "server/open_url_command.h"
#include "server/server_commands.h"
#include "sign_in/sign_in_command.h"

namespace krt::app {

std::vector<shell::CommandSpec> app_command_table(
    shell::Shell& shell, const std::shared_ptr<server::ChosenServer>& chosen,
    const std::shared_ptr<const server::ServerGrant>& grant,
    const std::shared_ptr<documents::DocumentShelf>& shelf,
    const std::shared_ptr<documents::DocumentSearch>& search,
    const std::shared_ptr<server::CertificateTrust>& trust, server::ServerHooks server_hooks) {
  std::vector<shell::CommandSpec> table =
      server::server_commands(shell, chosen, grant, std::move(server_hooks));
  table.push_back(server::open_url_command(shell));
  table.push_back(sign_in::sign_in_in_browser_command(shell));
  table.push_back(documents::open_document_command(shell, shelf));
  // The lambda holds its own shared pointer, which keeps the chosen server alive, and asks for the
  // origin at each call instead of fixing it while the table is built.
  table.push_back(
      documents::recent_documents_command(shelf, [chosen] { return chosen->origin(); }));
  table.push_back(documents::open_recent_document_command(shell, shelf));
  table.push_back(documents::keep_document_command(shelf));
  table.push_back(
      documents::search_documents_command(search, [chosen] { return chosen->origin(); }));
  std::ranges::move(server::certificate_commands(shell, trust), std::back_inserter(table));
  return table;
}

std::vector<std::string> server_page_permissions(const std::vector<shell::CommandSpec>& table) {
  auto permissions = shell::permissions_of(table, shell::Callers::ServerPages);
  // Listening and unlistening are added by hand, on top of what the table yields.
  permissions.emplace_back(shell::kListenPermission);
  permissions.emplace_back(shell::kUnlistenPermission);
  return permissions;
}

}  // namespace krt::app
