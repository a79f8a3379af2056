#include "app/set_up_app.h"

#include <gio/gio.h>

#include <future>

#include "app/app_resources.h"
#include "app/built_in_config.h"
#include "app/failure_page_address.h"
#include "app/new_window_policy.h"
#include "base/app_identity.h"
#include "base/origin_directory.h"
#include "base/program_language.h"
#include "base/ui_thread.h"
#include "base/url/url.h"
#include "base/xdg_dirs.h"
#include "documents/download_destination.h"
#include "reader_settings/last_page.h"
#include "reader_settings/reader_settings.h"
#include "server/server_commands.h"
#include "server/trusted_certificate.h"
#include "shell/api/zoom_levels.h"
#include "text_extraction/extract_text.h"
#include "text_extraction/extractor_location.h"
#include "updates/update_task.h"

namespace krt::app {
namespace {

using reader_settings::address_to_remember;
using reader_settings::first_address;
using reader_settings::KeptReaderSettings;
using reader_settings::ReaderSettings;

// Where the window shows `origin`: the page the reader saw last there, which gives way to the
// server's root when it is gone; the root when none is remembered. UI thread.
server::FirstPage first_page_on(std::string_view origin, const KeptReaderSettings& kept) {
  const auto& last_page = kept.settings().last_page;
  const auto remembered = last_page.find(origin);
  server::FirstPage first{
      .address = first_address(
          origin, remembered != last_page.end() ? std::optional(remembered->second) : std::nullopt),
      .when_gone = {}};
  if (std::string root = first_address(origin, std::nullopt); first.address != root) {
    first.when_gone = std::move(root);
  }
  return first;
}

// The zoom of each server's pages, kept in the reader's settings file; a page at 100 % needs
// no entry.
void remember_zoom_per_origin(shell::WindowOptions& options,
                              const std::shared_ptr<KeptReaderSettings>& kept) {
  options.zoom_of = [kept](const std::string& origin) -> std::optional<double> {
    const auto& zoom = kept->settings().zoom;
    const auto found = zoom.find(origin);
    return found != zoom.end() ? std::optional(found->second) : std::nullopt;
  };
  options.remember_zoom = [kept](const std::string& origin, double level) {
    kept->change([&](ReaderSettings& settings) {
      if (level == shell::kDefaultZoom) {
        settings.zoom.erase(origin);
      } else {
        settings.zoom.insert_or_assign(origin, level);
      }
    });
  };
}

// The main window opens on the server's page the reader saw last; a page that is gone since
// gives way to the server's root. Only pages of the chosen server are remembered, so after a
// link to another site the server's last page stays.
void resume_last_page(shell::WindowOptions& options, std::string_view origin,
                      const std::shared_ptr<const server::ChosenServer>& chosen,
                      const std::shared_ptr<KeptReaderSettings>& kept) {
  server::FirstPage first = first_page_on(origin, *kept);
  options.url = std::move(first.address);
  options.url_when_gone = std::move(first.when_gone);
  options.on_address_shown = [chosen, kept](const std::string& uri) {
    // The reader may have chosen another server since the window opened.
    const std::string server = chosen->origin();
    if (auto address = address_to_remember(server, uri)) {
      kept->change([&](ReaderSettings& settings) {
        settings.last_page.insert_or_assign(server, std::move(*address));
      });
    }
  };
}

// Only the chosen server's pages may show notifications, once the reader allowed them; the
// answer to the question is kept in the reader's settings file.
void ask_before_notifications(shell::WindowOptions& options,
                              const std::shared_ptr<const server::ChosenServer>& chosen,
                              const std::shared_ptr<KeptReaderSettings>& kept) {
  options.notification_rule = [chosen, kept](const std::string& origin) {
    if (!chosen->is(origin)) {
      return shell::NotificationRule::Refuse;
    }
    const auto& notifications = kept->settings().notifications;
    const auto found = notifications.find(origin);
    if (found == notifications.end()) {
      return shell::NotificationRule::Ask;
    }
    return found->second ? shell::NotificationRule::Allow : shell::NotificationRule::Refuse;
  };
  options.remember_notifications = [kept](const std::string& origin, bool allowed) {
    kept->change([&](ReaderSettings& settings) {
      settings.notifications.insert_or_assign(origin, allowed);
    });
  };
}

// Developers may ask for the web inspector with KRT_DEVTOOLS=1.
bool developer_tools_asked_for() {
  const char* value = g_getenv("KRT_DEVTOOLS");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

documents::TextSource document_texts() {
  return [extractor = text_extraction::find_extractor()](
             const documents::StoredVersion& version) -> std::optional<std::string> {
    if (!extractor) {
      return std::nullopt;
    }
    auto text = text_extraction::extract_text(*extractor, version.file);
    if (!text) {
      return std::nullopt;
    }
    return std::move(*text);
  };
}

server::ServerHooks server_hooks(const std::shared_ptr<KeptReaderSettings>& kept,
                                 const std::shared_ptr<documents::DocumentShelf>& shelf,
                                 const std::shared_ptr<documents::DocumentSearch>& search,
                                 const std::shared_ptr<server::CertificateTrust>& trust) {
  server::ServerHooks hooks;
  hooks.first_page = [kept](const std::string& origin) {
    // The reader's settings are the UI thread's; the commands wait for it on their worker.
    std::promise<server::FirstPage> page;
    auto shown = page.get_future();
    base::run_on_ui([&page, &kept, &origin] { page.set_value(first_page_on(origin, *kept)); });
    return shown.get();
  };
  hooks.forget_data = [kept, shelf, search, trust](const std::string& origin) {
    search->forget(origin);
    trust->forget_server(origin);
    base::remove_server_directories(origin);
    shelf->forget_server(origin);
    base::run_on_ui([kept, origin] {
      kept->change([&origin](ReaderSettings& settings) {
        settings.zoom.erase(origin);
        settings.notifications.erase(origin);
        settings.last_page.erase(origin);
      });
    });
  };
  return hooks;
}

std::expected<void, std::string> set_up_app(
    shell::AppShell& shell, const std::shared_ptr<const server::ChosenServer>& chosen,
    const std::shared_ptr<const server::ServerGrant>& grant,
    const std::shared_ptr<reader_settings::KeptReaderSettings>& kept,
    const std::shared_ptr<server::CertificateTrust>& trust) {
  const std::string origin = chosen->origin();
  const auto url = base::parse_url(origin);
  if (!url) {
    return std::unexpected("the server origin " + origin + " does not parse");
  }
  if (auto granted = grant->grant(shell, origin); !granted) {
    return granted;
  }
  // The server's own trusted certificate is in place before its first page.
  server::accept_trusted_certificate(shell, origin);
  const auto download_dir = base::user_download_dir();

  shell::WindowOptions options;
  options.label = kMainWindowLabel;
  options.title = base::kProductName;
  options.width = kMainWindowWidth;
  options.height = kMainWindowHeight;
  options.min_width = kMainWindowMinWidth;
  options.min_height = kMainWindowMinHeight;
  options.icon_rgba = window_icon_rgba();
  options.on_new_window = [&shell](const std::string& uri) {
    base::run_on_worker([&shell, uri] { handle_new_window_request(shell, uri); });
  };
  options.failure_page = [chosen, trust](const shell::FailedPage& failed) {
    // A refused certificate is kept for the reader to trust, when it is the server's.
    const auto verdict = failed.certificate
                             ? std::optional(trust->refused(failed.uri, *failed.certificate))
                             : std::nullopt;
    return failure_page_address(failed, *chosen, verdict);
  };
  options.on_secure_page = [trust](const std::string& uri, const std::string& pem,
                                   bool found_right) {
    base::run_on_worker([trust, uri, pem, found_right] { trust->loaded(uri, pem, found_right); });
  };
  options.recent_documents_page = recent_documents_page_address();
  options.servers_page = server::setup_page_address();
  resume_last_page(options, url->origin(), chosen, kept);
  remember_zoom_per_origin(options, kept);
  ask_before_notifications(options, chosen, kept);
  options.developer_tools = developer_tools_asked_for();
  options.download_destination = [download_dir](const std::string& uri,
                                                const std::string& suggested_name) {
    return documents::download_destination(download_dir, uri, suggested_name);
  };
  if (auto created = shell.create_window(std::move(options)); !created) {
    return created;
  }
  updates::start_update_task(shell, chosen);
  return {};
}

}  // namespace krt::app
