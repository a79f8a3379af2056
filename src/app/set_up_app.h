#pragma once

#include <expected>
#include <memory>
#include <string>

#include "documents/document_search.h"
#include "documents/document_shelf.h"
#include "reader_settings/reader_settings.h"
#include "server/certificate_trust.h"
#include "server/server_commands.h"
#include "shell/app_shell.h"

namespace krt::app {

// What the server commands ask of the rest of the program: a chosen server is shown on the
// page the reader saw last there (the rule of a start), and a server the reader removed
// leaves nothing behind: its web session, documents, settings and trusted certificate go.
server::ServerHooks server_hooks(const std::shared_ptr<reader_settings::KeptReaderSettings>& kept,
                                 const std::shared_ptr<documents::DocumentShelf>& shelf,
                                 const std::shared_ptr<documents::DocumentSearch>& search,
                                 const std::shared_ptr<server::CertificateTrust>& trust);

// The texts the search index takes in: each stored version's, read by the text extractor in a
// process of its own; nothing (found by name alone) when the extractor is missing or fails.
documents::TextSource document_texts();

// The start-up step, run once on the UI thread when the event loop is ready: connects the
// main window to the stored server, on the page the reader saw last there, with the server
// certificate the user trusted, if any; `trust` hears of certificates a page was refused for.
std::expected<void, std::string> set_up_app(
    shell::AppShell& shell, const std::shared_ptr<const server::ChosenServer>& chosen,
    const std::shared_ptr<const server::ServerGrant>& grant,
    const std::shared_ptr<reader_settings::KeptReaderSettings>& kept,
    const std::shared_ptr<server::CertificateTrust>& trust);

}  // namespace krt::app
