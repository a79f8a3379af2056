#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/api/shell_api.h"

// The command that hands a web or mail link of the chosen server's page to the desktop.
namespace krt::server {

inline constexpr std::string_view kInvalidUrl = "invalid url";
inline constexpr std::string_view kOnlyWebAndMailLinks = "only web and mail links";

// Whether a URL may be handed to the desktop: it parses as an absolute URL and its scheme is
// https, http or mailto. Gives the serialised URL, or kInvalidUrl / kOnlyWebAndMailLinks.
std::expected<std::string, std::string_view> web_or_mail_link(std::string_view text);

// Hands a web or mail link to the desktop, when the calling window's page has an input of the
// user to open it with (Shell::take_user_activation); else shell::kNeedsClick.
shell::CommandResult open_url(shell::Shell& shell, const shell::CommandCall& call);

// The table entry of open_url {url}, for the chosen server's pages.
shell::CommandSpec open_url_command(shell::Shell& shell);

}  // namespace krt::server
