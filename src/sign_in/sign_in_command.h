#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/url/url.h"
#include "shell/api/shell_api.h"

// The app command that starts a sign-in in the system browser.
namespace krt::sign_in {

inline constexpr std::string_view kInvalidStart = "invalid start";
inline constexpr std::string_view kSignInStartPath = "/api/auth/mobile/start";

// The parsed start address when it is an absolute URL with the sign-in start path, served
// over HTTPS, or over HTTP from "localhost", "127.0.0.1" or "[::1]"; else "invalid start".
std::expected<base::Url, std::string> check_start_address(std::string_view start);

// The serialised `start` with the query pair "return" = "http://127.0.0.1:<port>/callback"
// added after any query it has (and before its fragment).
std::string with_return_parameter(base::Url start, std::uint16_t port);

// Checks `start` and that the calling window's page may open the browser (the sign-in it may
// start once after each load, or an input of the user; else shell::kNeedsClick), opens a
// loopback listener, supersedes any earlier sign-in, starts the callback server on a detached
// thread and asks the desktop to open the start address with the return address in the
// browser. Answers null once the browser was asked; the outcome of the sign-in reaches the
// pages later as the event `browser-sign-in`. `shell` must live as long as the process, since
// the callback server keeps using it.
shell::CommandResult sign_in_in_browser(shell::Shell& shell, const shell::CommandCall& call);

// The command table entry of `sign_in_in_browser`, bound to `shell`.
shell::CommandSpec sign_in_in_browser_command(shell::Shell& shell);

}  // namespace krt::sign_in
