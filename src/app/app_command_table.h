#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "documents/document_search.h"
#include "documents/document_shelf.h"
#include "server/certificate_trust.h"
#include "server/server_commands.h"
#include "shell/api/shell_api.h"

namespace krt::app {

// The app commands pages may call, each bound to the shell: the server and link commands, the
// browser sign-in, the document hand-over, the shelf of cached documents, `shelf`, with its
// search, `search`, and the
// server certificate the user may trust, `trust`.
// `server_hooks` run after a page chose a server in `chosen` (another one or the default one
// again), which `grant` opens to the commands for server pages, and after the reader removed
// one.
std::vector<shell::CommandSpec> app_command_table(
    shell::Shell& shell, const std::shared_ptr<server::ChosenServer>& chosen,
    const std::shared_ptr<const server::ServerGrant>& grant,
    const std::shared_ptr<documents::DocumentShelf>& shelf,
    const std::shared_ptr<documents::DocumentSearch>& search,
    const std::shared_ptr<server::CertificateTrust>& trust, server::ServerHooks server_hooks);

// What the chosen server's pages may use: the commands of `table` for server pages and the
// shell's events.
std::vector<std::string> server_page_permissions(const std::vector<shell::CommandSpec>& table);

}  // namespace krt::app
