/*
 * Opens the link that web_or_mail_link returns, not the requested text; without a link nothing
 * happens.
 */
#include "app/new_window_policy.h"

#include "server/open_url_command.h"

namespace krt::app {

void handle_new_window_request(shell::Shell& shell, std::string_view requested_address) {
  if (const auto link = server::web_or_mail_link(requested_address)) {
    static_cast<void>(shell.open_with_default_handler(*link));
  }
}

}  // namespace krt::app
