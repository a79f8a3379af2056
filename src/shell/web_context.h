#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <string>

#include "base/glib_holders.h"
#include "shell/bridge.h"
#include "shell/local_pages.h"

namespace krt::shell {

struct ShellConfig;

// What every window's web view is built on: one web context, and the content manager that
// gives each page the bridge's page script.
struct WebContext {
  base::GObjectPtr<WebKitWebContext> context;
  base::GObjectPtr<WebKitUserContentManager> content_manager;
};

// Assembles a web context of `config` on `session`: its data in the session's data directory
// with cookies kept between runs in the file `prepared` tells of (see prepare_cookie_file),
// its caches in the session's cache directory, the web process sandbox, the preferred
// languages with spell checking in the same languages, the schemes of the local pages and of
// the bridge, and the bridge's page script injected at document start into the top frame.
// Fails when the script is not built into the program.
std::expected<WebContext, std::string> build_web_context(
    const ShellConfig& config, const WebSession& session,
    const std::expected<void, std::string>& prepared, LocalPages& local_pages, Bridge& bridge);

}  // namespace krt::shell
