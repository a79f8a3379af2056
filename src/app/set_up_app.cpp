#include "app/set_up_app.h"

#include <gio/gio.h>

#include "app/app_resources.h"
#include "app/built_in_config.h"
#include "app/failure_page_address.h"
#include "app/new_window_policy.h"
#include "app/reader_settings.h"
#include "base/app_identity.h"
#include "base/program_language.h"
#include "base/url/url.h"
#include "base/xdg_dirs.h"
#include "documents/download_destination.h"
#include "documents/prune_documents.h"
#include "server/app_commands.h"
#include "server/server_store.h"
#include "shell/ui_thread.h"
#include "shell/zoom_levels.h"
#include "updates/update_task.h"

namespace krt::app {
namespace {

// The zoom of each server's pages, kept in the reader's settings file; a page at 100 % needs
// no entry. The file is small and written only when the reader changes the zoom.
void remember_zoom_per_origin(shell::WindowOptions& options,
                              const std::shared_ptr<ReaderSettings>& settings) {
  options.zoom_of = [settings](const std::string& origin) -> std::optional<double> {
    const auto found = settings->zoom.find(origin);
    return found != settings->zoom.end() ? std::optional(found->second) : std::nullopt;
  };
  options.remember_zoom = [settings](const std::string& origin, double level) {
    const auto found = settings->zoom.find(origin);
    const bool is_default = level == shell::kDefaultZoom;
    if (found != settings->zoom.end() ? found->second == level : is_default) {
      return;
    }
    if (is_default) {
      settings->zoom.erase(origin);
    } else {
      settings->zoom.insert_or_assign(origin, level);
    }
    static_cast<void>(save_reader_settings(*settings));
  };
}

// Only the chosen server's pages may show notifications, once the reader allowed them; the
// answer to the question is kept in the reader's settings file.
void ask_before_notifications(shell::WindowOptions& options,
                              const std::shared_ptr<ReaderSettings>& settings) {
  options.notification_rule = [settings](const std::string& origin) {
    if (origin != server::load_server_origin()) {
      return shell::NotificationRule::Refuse;
    }
    const auto found = settings->notifications.find(origin);
    if (found == settings->notifications.end()) {
      return shell::NotificationRule::Ask;
    }
    return found->second ? shell::NotificationRule::Allow : shell::NotificationRule::Refuse;
  };
  options.remember_notifications = [settings](const std::string& origin, bool allowed) {
    settings->notifications.insert_or_assign(origin, allowed);
    static_cast<void>(save_reader_settings(*settings));
  };
}

// Developers may ask for the web inspector with KRT_DEVTOOLS=1.
bool developer_tools_asked_for() {
  const char* value = g_getenv("KRT_DEVTOOLS");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

std::expected<void, std::string> set_up_app(shell::AppShell& shell) {
  documents::start_pruning();
  const std::string origin = server::load_server_origin();
  const auto url = base::parse_url(origin);
  if (!url) {
    return std::unexpected("the server origin " + origin + " does not parse");
  }
  if (auto granted = server::grant_server_origin(shell, origin); !granted) {
    return granted;
  }
  const auto download_dir = base::user_download_dir();

  shell::WindowOptions options;
  options.label = kMainWindowLabel;
  options.title = base::kProductName;
  options.url = url->href();
  options.width = kMainWindowWidth;
  options.height = kMainWindowHeight;
  options.min_width = kMainWindowMinWidth;
  options.min_height = kMainWindowMinHeight;
  options.icon_rgba = window_icon_rgba();
  options.on_new_window = [&shell](const std::string& uri) {
    shell::run_on_worker([&shell, uri] { handle_new_window_request(shell, uri); });
  };
  options.failure_page = failure_page_address;
  const auto settings = std::make_shared<ReaderSettings>(load_reader_settings());
  remember_zoom_per_origin(options, settings);
  ask_before_notifications(options, settings);
  options.developer_tools = developer_tools_asked_for();
  options.download_destination = [download_dir](const std::string& uri,
                                                const std::string& suggested_name) {
    return documents::download_destination(download_dir, uri, suggested_name);
  };
  if (auto created = shell.create_window(std::move(options)); !created) {
    return created;
  }
  updates::start_update_task(shell);
  return {};
}

}  // namespace krt::app
