#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "shell/api/shell_api.h"
#include "shell/permission_store.h"

namespace krt::shell {

// The command bridge: pages POST to krtipc://bridge/<command>. The caller is known by the
// Origin header, which the engine sets and page scripts cannot forge, and by the web view
// the request came from. Everything is checked before the body is read, because the engine
// runs this handler before its own CORS check: CORS only protects the answer.
class Bridge {
 public:
  using WindowOfView = std::function<std::optional<std::string>(WebKitWebView*)>;

  Bridge(PermissionStore& permissions, WindowOfView window_of_view);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void add_command(CommandSpec spec);
  void register_scheme(WebKitWebContext* context);

  static constexpr const char* kScheme = "krtipc";

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void handle(WebKitURISchemeRequest* request);

  PermissionStore& m_permissions;
  WindowOfView m_window_of_view;
  std::map<std::string, CommandSpec, std::less<>> m_commands;
};

}  // namespace krt::shell
