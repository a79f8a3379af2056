#include "shell/url_opener.h"

#include <gio/gio.h>

#include "shell/gobject_ptr.h"

namespace krt::shell {

std::expected<void, std::string> launch_default_handler(std::string_view uri) {
  GUniquePtr<GError> error;
  if (g_app_info_launch_default_for_uri(std::string(uri).c_str(), nullptr, out_ptr(error)) ==
      FALSE) {
    return std::unexpected(error ? std::string(error->message)
                                 : std::string("no application can open ") + std::string(uri));
  }
  return {};
}

}  // namespace krt::shell
