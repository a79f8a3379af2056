#include "app/run_app.h"

#include <chrono>
#include <cstdlib>

#include "app/app_command_table.h"
#include "app/app_resources.h"
#include "app/built_in_config.h"
#include "app/quiet_output.h"
#include "app/set_up_app.h"
#include "base/app_identity.h"
#include "base/program_language.h"
#include "base/startup_timeline.h"
#include "base/ui_thread.h"
#include "base/xdg_dirs.h"
#include "documents/document_paths.h"
#include "documents/document_search.h"
#include "documents/document_shelf.h"
#include "server/certificate_trust.h"
#include "server/server_sessions.h"
#include "server/trusted_certificate.h"
#include "shell/app_shell.h"
#include "shell/shell_resources.h"
#include "shell/startup_notification.h"
#include "single_instance/single_instance.h"
#include "window_state/remembered_windows.h"

namespace krt::app {
namespace {

using single_instance::LaunchActivation;
using single_instance::SingleInstance;

// The longest the shelf's reading of the cache waits for the first page, for a server that
// answers slowly or not at all.
constexpr std::chrono::seconds kShelfWaitsForFirstPage{5};

[[noreturn]] void fail(const std::string& error) {
  report_fatal_error(error);
  std::abort();
}

// The web view's language follows the same locale variables as the program's own texts,
// whichever locales the system has generated.
std::vector<std::string> web_view_languages() {
  std::vector<std::string> languages;
  for (std::string& candidate : base::locale_candidates()) {
    if (!candidate.empty() && candidate != "C" && candidate != "POSIX") {
      languages.push_back(std::move(candidate));
    }
  }
  return languages;
}

std::expected<shell::ShellConfig, std::string> shell_config(const server::ChosenServer& chosen) {
  shell::ShellConfig config;
  config.program_name = base::kAppIdentifier;
  config.local_resource_root = kLocalPagesResourceRoot;
  config.content_security_policy = local_page_policy_with_bridge();
  config.bridge_script_resource = shell::kBridgeScriptResource;
  auto session = server::web_session_of(chosen.origin());
  if (!session) {
    return std::unexpected(session.error());
  }
  config.session = std::move(*session);
  config.preferred_languages = web_view_languages();
  return config;
}

}  // namespace

int run_app(int argc, char** argv) {
  // A later launch hands over its arguments as it was started, before GTK takes its own.
  const std::vector<std::string> arguments(argv, argv + argc);
  base::note_startup_step("main");
  const LaunchActivation activation = single_instance::launch_activation_from_environment();
  silence_output_and_error_streams();
  register_app_resources();
  const auto chosen = server::ChosenServer::load();
  // What earlier versions kept for one server is the chosen server's.
  server::adopt_web_session_of_one_server(chosen->origin());
  server::adopt_trusted_certificate_of_one_server();
  auto config = shell_config(*chosen);
  if (!config) {
    fail(config.error());
  }
  auto created = shell::AppShell::create(argc, argv, std::move(*config));
  if (!created) {
    fail(created.error());
  }
  shell::AppShell& shell = **created;
  base::note_startup_step("toolkit");
  auto instance = SingleInstance::start(
      base::kAppIdentifier, arguments,
      single_instance::bring_window_forward(shell, std::string(kMainWindowLabel)), activation,
      [&shell](const LaunchActivation& later) {
        // Wayland's token where there is one; on X11 only the startup id exists.
        shell.use_startup_id(kMainWindowLabel, later.activation_token.empty()
                                                   ? later.desktop_startup_id
                                                   : later.activation_token);
      });
  if (!instance) {
    fail(instance.error());
  }
  if ((*instance)->role() == SingleInstance::Role::HandedOver) {
    // No window of this launch will appear to end the launcher's busy cursor.
    shell::complete_startup_notification();
    return 0;
  }
  base::note_startup_step("bus-name");
  shell.add_exit_hook([service = instance->get()] { service->release_name(); });
  shell.keep_window_state(
      std::make_shared<window_state::RememberedWindows>(window_state::load_window_state()));
  const auto settings = std::make_shared<reader_settings::KeptReaderSettings>(
      reader_settings::load_reader_settings());
  shell.add_exit_hook([settings] { settings->write_now(); });
  // The search follows the cache in the background, once the shelf has read it.
  const auto servers_dir = documents::servers_cache_dir();
  const auto search = documents::DocumentSearch::start(
      servers_dir ? *servers_dir : std::filesystem::path(), document_texts());
  // Old document versions are pruned and the rest listed for the shelf once the window's first
  // page has loaded (or after a few seconds, or when the shelf is asked for first); the search
  // index follows after that.
  const auto& cache_limit_mib = settings->settings().cache_limit_mib;
  const auto shelf = documents::DocumentShelf::start(
      chosen->origin(),
      {.before_reading = {},
       .wait_for_first_page = kShelfWaitsForFirstPage,
       .cache_limit = cache_limit_mib ? std::optional(*cache_limit_mib << 20) : std::nullopt,
       .on_change = [search](std::string_view server) { search->changed(server); }});
  documents::read_after_first_page(shell, shelf);
  const auto trust = std::make_shared<server::CertificateTrust>(
      chosen, std::make_shared<server::PubliclyTrustedServers>());
  // Which pages may call which command is said in the table, next to each command.
  const auto grant = std::make_shared<server::ServerGrant>();
  auto table = app_command_table(shell, chosen, grant, shelf, search, trust,
                                 server_hooks(settings, shelf, search, trust));
  grant->allow(server_page_permissions(table));
  if (auto granted = shell.add_grant(built_in_grant(table)); !granted) {
    fail(granted.error());
  }
  for (shell::CommandSpec& spec : table) {
    shell.add_command(std::move(spec));
  }
  if (auto ran = shell.run([&shell, &chosen, &grant, &settings, &trust] {
        return set_up_app(shell, chosen, grant, settings, trust);
      });
      !ran) {
    fail(ran.error());
  }
  // Threads that are not waited for (sign-in callbacks, the workers, the update task) may still
  // call the shell while the process ends, so the shell is never destroyed.
  static_cast<void>(created->release());
  return 0;
}

}  // namespace krt::app
