/*
 * Carries out the commands about the server choice and leads the main window to the server chosen.
 * server_commands builds the table; set_server and reset_server store the choice first and then go
 * through show_server_origin, which accepts the kept certificate, adds the grant and only then
 * opens the session. ServerGrant::allow has to run before the first grant, since a grant copies
 * whatever permissions are there at that moment. The handlers share the ChosenServer and the
 * ServerGrant by shared_ptr but hold the shell by reference, so the shell must outlive the table.
 */
#include "server/server_commands.h"

#include <atomic>

#include "base/app_identity.h"
#include "base/program_language.h"
#include "base/url/url.h"
#include "server/certificate_trust.h"
#include "server/server_address.h"
#include "server/server_sessions.h"

namespace krt::server {
namespace {

// Shared by all ServerGrant objects of the process and atomic, so that grants made on different
// threads get different identifiers; the first is "client-0".
std::atomic<unsigned long> g_grant_counter{0};

// Success becomes JSON null, since a step that yields nothing still has to answer the page; the
// error text passes through unchanged.
shell::CommandResult answer(std::expected<void, std::string> result) {
  if (!result) {
    return std::unexpected(std::move(result.error()));
  }
  return base::OrderedJson(nullptr);
}

}  // namespace

// Replaces the whole list instead of adding to it. A grant made earlier holds its own copy and is
// not changed by this.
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
    // Held for the copy alone, so add_grant runs without the lock and a slow shell does not hold
    // up allow.
    const std::lock_guard lock(m_mutex);
    grant.permissions = m_permissions;
  }
  return shell.add_grant(std::move(grant));
}

std::expected<void, std::string> show_server_origin(shell::Shell& shell, const ServerGrant& grant,
                                                    const FirstPageRule& first_page,
                                                    std::string_view window,
                                                    std::string_view origin) {
  // Both results are needed before anything in the shell is changed. Whatever web_session_of
  // reports, the caller gets kInvalidAddress, because the setup page has a text for that code and
  // not for a free message.
  const auto url = base::parse_url(origin);
  auto session = web_session_of(origin);
  if (!url || !session) {
    return std::unexpected(std::string(kInvalidAddress));
  }
  // The server's own trusted certificate is in place before its first page.
  accept_trusted_certificate(shell, origin);
  // The permissions have to be in place before the page loads, as its scripts may call commands at
  // once. When they cannot be granted, no session is opened and the window keeps the page it has.
  if (auto granted = grant.grant(shell, origin); !granted) {
    return granted;
  }
  const FirstPage page = first_page ? first_page(std::string(origin)) : FirstPage{url->href(), {}};
  return shell.open_session(window, std::move(*session), page.address, page.when_gone);
}

shell::CommandResult server_info(const ChosenServer& chosen) {
  // Read once, so that "origin" and "isDefault" agree even when another thread changes the choice
  // meanwhile. The comparison below is by text and relies on both origins being in normal form.
  const std::string origin = chosen.origin();
  const std::string default_origin = default_server_origin();
  base::OrderedJson info = base::OrderedJson::object();
  info["origin"] = origin;
  info["defaultOrigin"] = default_origin;
  info["isDefault"] = origin == default_origin;
  info["servers"] = chosen.used();
  return info;
}

shell::CommandResult set_server(shell::Shell& shell, ChosenServer& chosen, const ServerGrant& grant,
                                const FirstPageRule& first_page, const shell::CommandCall& call) {
  // Relies on "url" being present and a string, which the table entry asks for through
  // string_args.
  const auto origin = parse_server_address(call.args["url"].get<std::string>());
  if (!origin) {
    return std::unexpected(std::string(origin.error()));
  }
  // Stored before it is shown: when storing fails, the window stays where it is. When showing
  // fails afterwards, the command answers the error and the choice stays stored.
  if (auto stored = chosen.choose(*origin); !stored) {
    return std::unexpected(stored.error());
  }
  return answer(show_server_origin(shell, grant, first_page, call.window_label, *origin));
}

shell::CommandResult reset_server(shell::Shell& shell, ChosenServer& chosen,
                                  const ServerGrant& grant, const FirstPageRule& first_page,
                                  const shell::CommandCall& call) {
  // The default server goes through choose like any other, so the steps and their order are those
  // of set_server, without an address to check.
  if (auto cleared = chosen.choose(default_server_origin()); !cleared) {
    return std::unexpected(cleared.error());
  }
  return answer(
      show_server_origin(shell, grant, first_page, call.window_label, default_server_origin()));
}

std::string setup_page_address() {
  return std::string(kSetupPageAddress) + std::string(base::program_language_code());
}

// Only moves the calling window to the setup page. The stored choice and the grant are not
// touched, so a reader who picks nothing there still has the same server.
shell::CommandResult choose_server(shell::Shell& shell, const shell::CommandCall& call) {
  const auto url = base::parse_url(setup_page_address());
  if (!url) {
    return std::unexpected("the setup page address does not parse");
  }
  return answer(shell.navigate(call.window_label, url->href()));
}

namespace {

// The server as the reader knows it: the host alone for HTTPS, the whole origin otherwise.
std::string shown_server(std::string_view origin) {
  constexpr std::string_view kHttps = "https://";
  return std::string(origin.starts_with(kHttps) ? origin.substr(kHttps.size()) : origin);
}

// Replaces every occurrence of `name`, which must not be empty. The search goes on after the
// inserted value, so a value that itself contains `name` is not replaced again and the loop ends.
std::string replaced(std::string text, std::string_view name, std::string_view value) {
  for (auto at = text.find(name); at != std::string::npos;
       at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
  return text;
}

}  // namespace

shell::CommandResult forget_server(shell::Shell& shell, ChosenServer& chosen,
                                   const std::function<void(const std::string&)>& forget_data,
                                   const shell::CommandCall& call) {
  const auto origin = parse_server_address(call.args["url"].get<std::string>());
  if (!origin) {
    return std::unexpected(std::string(origin.error()));
  }
  // Refused before the dialog opens, so the reader is not asked about something that will not be
  // done.
  if (chosen.is(*origin)) {
    return std::unexpected(std::string(kChosenServer));
  }
  // Read once, so the message and both buttons are in the same language.
  const auto language = base::program_language();
  const auto pick = [language](std::string_view german, std::string_view english) {
    return std::string(base::in_language(language, german, english));
  };
  const std::string message = replaced(
      pick("{server} entfernen?\n\nKRT vergisst dann Ihre Anmeldung bei {server}, die "
           "Dokumente, die von dort auf diesem Computer gespeichert sind, Ihre Einstellungen "
           "für diesen Server und ein Zertifikat, dem Sie für ihn vertraut haben.",
           "Remove {server}?\n\nKRT then forgets your sign-in at {server}, the documents "
           "from it kept on this computer, your settings for this server and any certificate "
           "you trusted for it."),
      "{server}", shown_server(*origin));
  const auto answer =
      shell.show_message_dialog(shell::DialogKind::Warning, base::kProductName, message,
                                {pick("Abbrechen", "Cancel"), pick("Entfernen", "Remove")});
  // The buttons count from 0 in the order given: 0 is Cancel, 1 is Remove. An empty answer differs
  // from 1 as well, so a dialog that ends without a choice removes nothing. Changing the button
  // order means changing this number.
  if (answer != std::optional<std::size_t>(1)) {
    return base::OrderedJson{{"forgotten", false}};
  }
  // The list comes first: when it cannot be changed, the command fails and the server's data is
  // left alone.
  if (auto forgotten = chosen.forget(*origin); !forgotten) {
    return std::unexpected(std::move(forgotten.error()));
  }
  if (forget_data) {
    forget_data(*origin);
  }
  return base::OrderedJson{{"forgotten", true}};
}

std::vector<shell::CommandSpec> server_commands(shell::Shell& shell,
                                                std::shared_ptr<ChosenServer> chosen,
                                                std::shared_ptr<const ServerGrant> grant,
                                                ServerHooks hooks) {
  auto server_chosen = hooks.chosen;
  auto first_page = hooks.first_page;
  using shell::Callers;
  using shell::CommandCall;
  using shell::CommandSpec;
  using shell::Execution;
  // Makes a handler from set_server or reset_server, which therefore need the same signature. Each
  // handler holds its own copies of the shared pointers and hooks, so it can run long after this
  // function has returned.
  auto choosing = [&shell, chosen, grant, server_chosen, first_page](auto command) {
    return [&shell, chosen, grant, server_chosen, first_page, command](const CommandCall& call) {
      shell::CommandResult result = command(shell, *chosen, *grant, first_page, call);
      // Tests whether the command succeeded, not the JSON in it: the null that `answer` gives
      // counts as success. After a failure the hook does not run.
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
      CommandSpec{.name = "forget_server",
                  .string_args = {"url"},
                  .execution = Execution::OwnThread,
                  .handler =
                      [&shell, chosen,
                       forget_data = std::move(hooks.forget_data)](const CommandCall& call) {
                        return forget_server(shell, *chosen, forget_data, call);
                      }},
      // A server's page leads the reader to the setup page, to choose another server.
      CommandSpec{
          .name = "choose_server",
          .execution = Execution::Worker,
          .handler = [&shell](const CommandCall& call) { return choose_server(shell, call); },
          .callers = Callers::ServerPages},
  };
}

}  // namespace krt::server
