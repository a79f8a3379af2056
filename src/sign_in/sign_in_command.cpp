/*
 * Starts a browser sign-in for a page's command call: checks the start address, takes the user
 * activation, opens a loopback port, starts a callback server on it and asks the shell to open the
 * address. The listener is open before the browser is asked, because its port goes into the
 * address and a quick callback must find it listening. A call refused before the generation is
 * raised leaves an earlier sign-in waiting.
 */
#include "sign_in/sign_in_command.h"

#include <array>
#include <system_error>
#include <thread>

#include "sign_in/callback_server.h"
#include "sign_in/sign_in_generation.h"
#include "sign_in/socket.h"

namespace krt::sign_in {

namespace {

constexpr std::array<std::string_view, 3> kLocalHosts = {"localhost", "127.0.0.1", "[::1]"};

bool has_local_host(const base::Url& url) {
  if (!url.host) {
    return false;
  }
  // The whole host must match, so a longer name that merely begins with "localhost" does not
  // count.
  for (const auto local : kLocalHosts) {
    if (*url.host == local) {
      return true;
    }
  }
  return false;
}

std::string return_address(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/callback";
}

}  // namespace

std::expected<base::Url, std::string> check_start_address(std::string_view start) {
  auto url = base::parse_url(start);
  if (!url) {
    return std::unexpected(std::string(kInvalidStart));
  }
  const bool scheme_allowed =
      url->scheme == "https" || (url->scheme == "http" && has_local_host(*url));
  if (!scheme_allowed || url->has_opaque_path || url->pathname() != kSignInStartPath) {
    return std::unexpected(std::string(kInvalidStart));
  }
  return std::move(*url);
}

std::string with_return_parameter(base::Url start, std::uint16_t port) {
  // Serialising encodes the return address, so its ":" and "/" become "%3A" and "%2F". A query
  // "a=1" becomes "a=1&return=..."; a missing or empty one is replaced by the pair alone, without
  // a leading "&".
  const std::string pair = base::serialize_form_urlencoded({{"return", return_address(port)}});
  if (start.query && !start.query->empty()) {
    *start.query += '&';
    *start.query += pair;
  } else {
    start.query = pair;
  }
  return start.href();
}

shell::CommandResult sign_in_in_browser(shell::Shell& shell, const shell::CommandCall& call) {
  const auto argument = call.args.find("start");
  if (argument == call.args.end() || !argument->is_string()) {
    return std::unexpected(std::string(kInvalidStart));
  }
  auto start = check_start_address(argument->get_ref<const std::string&>());
  if (!start) {
    return std::unexpected(start.error());
  }
  // Asked before anything starts: a refused call leaves a sign-in under way waiting.
  if (!shell.take_user_activation(call.window_label, shell::ActivationUse::SignIn)) {
    return std::unexpected(std::string(shell::kNeedsClick));
  }
  auto listener = open_loopback_listener();
  if (!listener) {
    return std::unexpected(listener.error());
  }
  const std::string address = with_return_parameter(std::move(*start), listener->port);

  // From here on every older callback server is out of date and closes its port.
  const std::uint64_t generation = sign_in_generation.fetch_add(1) + 1;
  try {
    // The lambda is mutable so that the socket can be moved on to the server. If the thread cannot
    // start, the lambda is destroyed and its socket closes the port. The catch covers only that
    // start, not what happens on the new thread.
    std::thread([&shell, socket = std::move(listener->socket), generation]() mutable {
      run_callback_server(shell, std::move(socket), generation);
    }).detach();
  } catch (const std::system_error& failure) {
    return std::unexpected(base::error_text_without_path(failure.code().value()));
  }

  // The callback server keeps waiting even when the opener fails: the user may still open the
  // address some other way.
  if (auto opened = shell.open_with_default_handler(address); !opened) {
    return std::unexpected(opened.error());
  }
  return base::OrderedJson(nullptr);
}

shell::CommandSpec sign_in_in_browser_command(shell::Shell& shell) {
  shell::CommandSpec command;
  command.name = "sign_in_in_browser";
  // Must be the same key that sign_in_in_browser looks up in the call's arguments.
  command.string_args = {"start"};
  command.body = shell::BodyKind::JsonObject;
  command.execution = shell::Execution::UiThread;
  command.handler = [&shell](const shell::CommandCall& call) {
    return sign_in_in_browser(shell, call);
  };
  command.callers = shell::Callers::ServerPages;
  return command;
}

}  // namespace krt::sign_in
