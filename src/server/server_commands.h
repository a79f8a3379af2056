#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/chosen_server.h"
#include "shell/api/shell_api.h"

// The commands about the server choice, and the run-time grant that opens the command table to
// the chosen server's pages.
namespace krt::server {

using shell::kMainWindow;
// The server setup page, in the program's language: kSetupPageAddress and the language code.
inline constexpr std::string_view kSetupPageAddress = "krt://app/index.html?lang=";
std::string setup_page_address();

inline constexpr std::string_view kServerGrantRole = "chosen-server";

// The grant of the chosen server's pages in the main window: the permissions of the commands
// for them (shell::Callers::ServerPages) and of the events, given once the command table is
// complete. Any thread.
class ServerGrant {
 public:
  void allow(std::vector<std::string> permissions);
  // Grants the pages of `origin` these permissions, as grant "client-N" from a process-wide
  // counter, in place of the earlier server's grant.
  std::expected<void, std::string> grant(shell::Shell& shell, std::string_view origin) const;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_permissions;
};

// Grants `origin`, then navigates `window` to its root page.
std::expected<void, std::string> show_server_origin(shell::Shell& shell, const ServerGrant& grant,
                                                    std::string_view window,
                                                    std::string_view origin);

shell::CommandResult server_info(const ChosenServer& chosen);
shell::CommandResult set_server(shell::Shell& shell, ChosenServer& chosen, const ServerGrant& grant,
                                const shell::CommandCall& call);
shell::CommandResult reset_server(shell::Shell& shell, ChosenServer& chosen,
                                  const ServerGrant& grant, const shell::CommandCall& call);
shell::CommandResult choose_server(shell::Shell& shell, const shell::CommandCall& call);

// The table entries of the four commands above. The server commands run on a worker, since a
// choice is stored in a file; `server_chosen`, when given, is called there once set_server or
// reset_server has stored and shown a server.
std::vector<shell::CommandSpec> server_commands(shell::Shell& shell,
                                                std::shared_ptr<ChosenServer> chosen,
                                                std::shared_ptr<const ServerGrant> grant,
                                                std::function<void()> server_chosen = {});

}  // namespace krt::server
