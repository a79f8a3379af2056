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

// The page a server is shown on when it is chosen: `address`, or `when_gone` when the
// server answers that it is gone (none: empty).
struct FirstPage {
  std::string address;
  std::string when_gone;
};
using FirstPageRule = std::function<FirstPage(const std::string& origin)>;

// Grants `origin`, then shows it in `window` on its own web session (server_sessions.h), on
// the page `first_page` gives (its root page without a rule).
std::expected<void, std::string> show_server_origin(shell::Shell& shell, const ServerGrant& grant,
                                                    const FirstPageRule& first_page,
                                                    std::string_view window,
                                                    std::string_view origin);

// {"origin", "defaultOrigin", "isDefault", "servers": the servers used, the most recently used
// first}.
shell::CommandResult server_info(const ChosenServer& chosen);
shell::CommandResult set_server(shell::Shell& shell, ChosenServer& chosen, const ServerGrant& grant,
                                const FirstPageRule& first_page, const shell::CommandCall& call);
shell::CommandResult reset_server(shell::Shell& shell, ChosenServer& chosen,
                                  const ServerGrant& grant, const FirstPageRule& first_page,
                                  const shell::CommandCall& call);
shell::CommandResult choose_server(shell::Shell& shell, const shell::CommandCall& call);

// "forget_server" {url}: after the user agreed in the program's dialog, takes the server off
// the list of servers used and has `forget_data` remove what the program keeps of it (its web
// session, documents, settings and trusted certificate). Answers {"forgotten": true}, or
// {"forgotten": false} when the user said no; fails as set_server does for an address that is
// no server's, and with kChosenServer for the chosen server.
shell::CommandResult forget_server(shell::Shell& shell, ChosenServer& chosen,
                                   const std::function<void(const std::string&)>& forget_data,
                                   const shell::CommandCall& call);

// What the composition root adds to the server commands: `first_page` says where a chosen
// server is shown; `chosen` runs once set_server or reset_server has stored and shown a
// server; `forget_data` removes the data of a server forget_server took off the list. They
// run on the command's thread, not the UI thread.
struct ServerHooks {
  FirstPageRule first_page;
  std::function<void()> chosen;
  std::function<void(const std::string&)> forget_data;
};

// The table entries of the five commands above. The server commands run on a worker, since a
// choice is stored in a file; forget_server on a thread of its own, since its question may stay
// open for long.
std::vector<shell::CommandSpec> server_commands(shell::Shell& shell,
                                                std::shared_ptr<ChosenServer> chosen,
                                                std::shared_ptr<const ServerGrant> grant,
                                                ServerHooks hooks = {});

}  // namespace krt::server
