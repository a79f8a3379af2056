#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/ui_thread.h"
#include "shell/api/shell_api.h"
#include "shell/bridge_uploads.h"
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
  ~Bridge();

  void add_command(CommandSpec spec);
  void register_scheme(WebKitWebContext* context);

  // How long a body sent in parts may wait for its next part before it is abandoned (the page
  // went away or broke off).
  void set_upload_idle_limit(std::chrono::milliseconds limit) { m_upload_idle_limit = limit; }

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void handle(WebKitURISchemeRequest* request);
  void handle_raw_body(WebKitURISchemeRequest* request, const CommandSpec& command,
                       CommandCall call);
  void receive_part(WebKitURISchemeRequest* request, const CommandSpec& command, CommandCall call,
                    const UploadPart& part);
  void watch_idle_uploads();
  void sweep_idle_uploads();

  PermissionStore& m_permissions;
  WindowOfView m_window_of_view;
  std::map<std::string, CommandSpec, std::less<>> m_commands;
  // Bodies arriving in parts, by window, origin and the page's id for the body (UI thread).
  std::map<std::string, std::shared_ptr<Upload>> m_uploads;
  std::chrono::milliseconds m_upload_idle_limit{60'000};
  base::UiTimer m_sweeper;
};

}  // namespace krt::shell
