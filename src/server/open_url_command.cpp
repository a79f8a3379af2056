#include "server/open_url_command.h"

#include "base/url/url.h"

namespace krt::server {

std::expected<std::string, std::string_view> web_or_mail_link(std::string_view text) {
  const auto url = base::parse_url(text);
  if (!url) {
    return std::unexpected(kInvalidUrl);
  }
  if (url->scheme != "https" && url->scheme != "http" && url->scheme != "mailto") {
    return std::unexpected(kOnlyWebAndMailLinks);
  }
  return url->href();
}

shell::CommandResult open_url(shell::Shell& shell, const shell::CommandCall& call) {
  const auto link = web_or_mail_link(call.args["url"].get<std::string>());
  if (!link) {
    return std::unexpected(std::string(link.error()));
  }
  // A page opens the browser or the mail program only right after an input of the user, as a
  // browser lets it open a popup; a page cannot open fifty tabs in a loop.
  if (!shell.take_user_activation(call.window_label, shell::ActivationUse::OpenOutside)) {
    return std::unexpected(std::string(shell::kNeedsClick));
  }
  if (auto opened = shell.open_with_default_handler(*link); !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  return base::OrderedJson(nullptr);
}

shell::CommandSpec open_url_command(shell::Shell& shell) {
  return shell::CommandSpec{
      .name = "open_url",
      .string_args = {"url"},
      .handler = [&shell](const shell::CommandCall& call) { return open_url(shell, call); },
      .callers = shell::Callers::ServerPages};
}

}  // namespace krt::server
