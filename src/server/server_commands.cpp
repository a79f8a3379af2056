#include "server/server_commands.h"

#include <atomic>

#include "base/program_language.h"
#include "base/url/url.h"
#include "server/server_address.h"
#include "server/trusted_certificate.h"

namespace krt::server {
namespace {

std::atomic<unsigned long> g_grant_counter{0};

shell::CommandResult answer(std::expected<void, std::string> result) {
  if (!result) {
    return std::unexpected(std::move(result.error()));
  }
  return base::OrderedJson(nullptr);
}

}  // namespace

void ServerGrant::allow(std::vector<std::string> permissions) {
  const std::lock_guard lock(m_mutex);
  m_permissions = std::move(permissions);
}

std::expected<void, std::string> ServerGrant::grant(shell::Shell& shell,
                                                    std::string_view origin) const {
  const unsigned long number = g_grant_counter.fetch_add(1);
  shell::Grant grant;
  grant.identifier = "client-" + std::to_string(number);
  // Only the chosen server's pages hold these permissions: a server the user left keeps none.
  grant.role = std::string(kServerGrantRole);
  grant.local_pages = false;
  grant.remote_patterns = {std::string(origin) + "/*"};
  grant.windows = {std::string(kMainWindow)};
  {
    const std::lock_guard lock(m_mutex);
    grant.permissions = m_permissions;
  }
  return shell.add_grant(std::move(grant));
}

std::expected<void, std::string> show_server_origin(shell::Shell& shell, const ServerGrant& grant,
                                                    std::string_view window,
                                                    std::string_view origin) {
  if (auto granted = grant.grant(shell, origin); !granted) {
    return granted;
  }
  const auto url = base::parse_url(origin);
  if (!url) {
    return std::unexpected(std::string(kInvalidAddress));
  }
  return shell.navigate(window, url->href());
}

shell::CommandResult server_info(const ChosenServer& chosen) {
  const std::string origin = chosen.origin();
  const std::string default_origin = default_server_origin();
  base::OrderedJson info = base::OrderedJson::object();
  info["origin"] = origin;
  info["defaultOrigin"] = default_origin;
  info["isDefault"] = origin == default_origin;
  return info;
}

shell::CommandResult set_server(shell::Shell& shell, ChosenServer& chosen, const ServerGrant& grant,
                                const shell::CommandCall& call) {
  const auto origin = parse_server_address(call.args["url"].get<std::string>());
  if (!origin) {
    return std::unexpected(std::string(origin.error()));
  }
  if (auto stored = chosen.choose(*origin); !stored) {
    return std::unexpected(stored.error());
  }
  // A certificate the user trusted belongs to its server alone.
  forget_trusted_certificate_unless(*origin);
  return answer(show_server_origin(shell, grant, call.window_label, *origin));
}

shell::CommandResult reset_server(shell::Shell& shell, ChosenServer& chosen,
                                  const ServerGrant& grant, const shell::CommandCall& call) {
  if (auto cleared = chosen.choose(default_server_origin()); !cleared) {
    return std::unexpected(cleared.error());
  }
  // Going back to the start forgets what the user trusted too.
  (void)forget_trusted_certificate();
  return answer(show_server_origin(shell, grant, call.window_label, default_server_origin()));
}

std::string setup_page_address() {
  return std::string(kSetupPageAddress) + std::string(base::program_language_code());
}

shell::CommandResult choose_server(shell::Shell& shell, const shell::CommandCall& call) {
  const auto url = base::parse_url(setup_page_address());
  if (!url) {
    return std::unexpected("the setup page address does not parse");
  }
  return answer(shell.navigate(call.window_label, url->href()));
}

std::vector<shell::CommandSpec> server_commands(shell::Shell& shell,
                                                std::shared_ptr<ChosenServer> chosen,
                                                std::shared_ptr<const ServerGrant> grant,
                                                std::function<void()> server_chosen) {
  using shell::Callers;
  using shell::CommandCall;
  using shell::CommandSpec;
  using shell::Execution;
  auto choosing = [&shell, chosen, grant, server_chosen](auto command) {
    return [&shell, chosen, grant, server_chosen, command](const CommandCall& call) {
      shell::CommandResult result = command(shell, *chosen, *grant, call);
      if (result && server_chosen) {
        server_chosen();
      }
      return result;
    };
  };
  return {
      CommandSpec{.name = "server_info",
                  .execution = Execution::Worker,
                  .handler = [chosen](const CommandCall&) { return server_info(*chosen); }},
      CommandSpec{.name = "set_server",
                  .string_args = {"url"},
                  .execution = Execution::Worker,
                  .handler = choosing(set_server)},
      CommandSpec{.name = "reset_server",
                  .execution = Execution::Worker,
                  .handler = choosing(reset_server)},
      // A server's page leads the reader to the setup page, to choose another server.
      CommandSpec{
          .name = "choose_server",
          .execution = Execution::Worker,
          .handler = [&shell](const CommandCall& call) { return choose_server(shell, call); },
          .callers = Callers::ServerPages},
  };
}

}  // namespace krt::server
