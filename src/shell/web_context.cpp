/*
 * Builds the WebKit objects that web views share, starting from the session's directories. The
 * website data manager comes first and gets its cookie storage, then the context is created on it
 * and given its sandbox, languages and URI schemes. The bridge script is loaded last, and a
 * failure there is returned as the error of the whole build, while a cookie failure is ignored.
 */
#include "shell/web_context.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "shell/cookie_storage.h"
#include "shell/gtk_app_shell.h"

namespace krt::shell {
namespace {

// WebKitUserScript is a reference-counted boxed type, not a GObject, so it needs its own deleter
// to drop the reference.
struct UserScriptDeleter {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptDeleter>;

// A null-terminated array of the texts, as long as `texts` lives.
std::vector<const char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<const char*> pointers;
  for (const std::string& text : texts) {
    pointers.push_back(text.c_str());
  }
  pointers.push_back(nullptr);
  return pointers;
}

void set_languages(WebKitWebContext* context, const std::vector<std::string>& languages) {
  // With an empty list the engine keeps its own choice of languages, although build_web_context
  // still turns spell checking on.
  if (languages.empty()) {
    return;
  }
  // The temporary pointer array lives until the end of this statement, which is long enough for
  // the call.
  webkit_web_context_set_preferred_languages(context, c_strings(languages).data());
  // Text fields are checked in the same languages, named as the dictionaries are
  // ("de_DE" for "de-DE").
  std::vector<std::string> dictionaries;
  // Each language is taken by value, so the caller's list keeps its hyphens for the configuration.
  for (std::string language : languages) {
    std::replace(language.begin(), language.end(), '-', '_');
    dictionaries.push_back(std::move(language));
  }
  webkit_web_context_set_spell_checking_languages(context, c_strings(dictionaries).data());
}

std::expected<base::GObjectPtr<WebKitUserContentManager>, std::string> content_with_script(
    const std::string& script_resource) {
  auto manager = base::adopt_gobject(webkit_user_content_manager_new());
  base::GUniquePtr<GBytes> script(
      g_resources_lookup_data(script_resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  if (!script) {
    return std::unexpected("the bridge script is not built into the program");
  }
  // The resource's bytes carry their own length and need not end in a null, so the size is passed
  // explicitly.
  std::string source(static_cast<const char*>(g_bytes_get_data(script.get(), nullptr)),
                     g_bytes_get_size(script.get()));
  // The address the script sends to is the shell's, written once.
  constexpr std::string_view kAddressName = "__KRT_BRIDGE_ADDRESS__";
  // Only the first occurrence is replaced, so the script must name the placeholder once and reuse
  // the value from there.
  const auto name = source.find(kAddressName);
  if (name == std::string::npos) {
    return std::unexpected("the bridge script names no bridge address");
  }
  source.replace(name, kAddressName.size(), kBridgeAddress);
  // The two null lists set no allowed or blocked addresses, so the script goes into the top frame
  // of every page, local or remote.
  const UserScriptPtr user_script(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  // The manager takes its own reference, so the script outlives `user_script`.
  webkit_user_content_manager_add_script(manager.get(), user_script.get());
  return manager;
}

}  // namespace

std::expected<WebContext, std::string> build_web_context(
    const ShellConfig& config, const WebSession& session,
    const std::expected<void, std::string>& prepared, LocalPages& local_pages, Bridge& bridge) {
  auto manager = base::adopt_gobject(
      webkit_website_data_manager_new("base-data-directory", session.data_dir.c_str(),
                                      "base-cache-directory", session.cache_dir.c_str(), nullptr));
  // Without a file the session lives only as long as the process; that is still better than
  // a program that does not start.
  (void)keep_cookies_in(manager.get(), session.data_dir, prepared);
  WebContext web;
  web.context =
      base::adopt_gobject(webkit_web_context_new_with_website_data_manager(manager.get()));
  // WebKit requires this before the context starts its first web process.
  webkit_web_context_set_sandbox_enabled(web.context.get(), TRUE);
  set_languages(web.context.get(), config.preferred_languages);
  webkit_web_context_set_spell_checking_enabled(web.context.get(), TRUE);
  local_pages.register_scheme(web.context.get());
  bridge.register_scheme(web.context.get());
  auto content = content_with_script(config.bridge_script_resource);
  if (!content) {
    return std::unexpected(content.error());
  }
  web.content_manager = std::move(*content);
  return web;
}

}  // namespace krt::shell
