#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/api/shell_api.h"
#include "shell/bridge.h"
#include "shell/event_hub.h"
#include "shell/local_pages.h"
#include "shell/main_window.h"
#include "shell/permission_store.h"
#include "shell/user_activation.h"
#include "shell/web_context.h"

namespace krt::shell {

class ExitGuards;

struct ShellConfig {
  // The program name GTK uses for the window class and, on Wayland, the application id; the
  // desktop entry of the same name groups the windows under its launcher.
  std::string program_name;
  std::vector<Grant> grants;  // the built-in grants
  std::string local_resource_root;
  std::string content_security_policy;
  std::string bridge_script_resource;
  std::filesystem::path data_dir;   // web view data (cookies, storage)
  std::filesystem::path cache_dir;  // web view caches
  std::vector<std::string> preferred_languages;
  // How long a body sent in parts may wait for its next part before it is abandoned.
  std::chrono::milliseconds upload_idle_limit{60'000};
};

// Our webview shell: GTK windows with a WebKit web view each, the local page origin, the
// command bridge with its permission store, events to pages, the URL opener and restarts.
class AppShell final : public Shell {
 public:
  // Initialises GTK; fails when there is no display.
  static std::expected<std::unique_ptr<AppShell>, std::string> create(int& argc, char**& argv,
                                                                      ShellConfig config);
  AppShell(const AppShell&) = delete;
  AppShell& operator=(const AppShell&) = delete;
  ~AppShell() override;

  void add_command(CommandSpec spec);
  // Runs after the event loop ended, before the process ends or restarts.
  void add_exit_hook(std::function<void()> hook);
  // Lets `keeper` place every window created from now on and follow it while it lives; the
  // keeper hears how the remaining windows stand after the event loop has ended, among the
  // exit hooks in the order they were added.
  void keep_window_state(std::shared_ptr<WindowStateKeeper> keeper);
  // Hands the window the startup id (X11) or activation token (Wayland) a launcher gave a
  // later launch, so the launcher's busy cursor ends and the window may take the focus. Any
  // thread.
  void use_startup_id(std::string_view label, std::string startup_id);

  // Creates a window (UI thread). Creates the web view data directory when it is missing.
  std::expected<void, std::string> create_window(WindowOptions options);

  // Runs the event loop; `startup` runs once when the loop is ready. Returns when the last
  // window closed, after the exit hooks (and the start of the new process on a restart), or
  // with the error of a failed start-up step, which ends the loop at once.
  std::expected<void, std::string> run(std::function<std::expected<void, std::string>()> startup);

  // Whether run() ended because a restart was asked for.
  bool restart_requested() const { return m_restart_requested; }

  // Shell
  std::expected<void, std::string> add_grant(Grant grant) override;
  bool has_window(std::string_view label) override;
  std::expected<void, std::string> navigate(std::string_view label, std::string_view url) override;
  void unminimize(std::string_view label) override;
  void show_and_focus(std::string_view label) override;
  void emit_event(std::string_view label, std::string_view event, base::OrderedJson payload) override;
  std::expected<void, std::string> open_with_default_handler(std::string_view uri) override;
  bool take_user_activation(std::string_view window_label, ActivationUse use) override;
  void request_restart() override;
  std::expected<void, std::string> trust_certificate(std::string_view host,
                                                     std::string_view certificate_pem) override;
  std::unique_ptr<ExitGuard> hold_exit(std::string notice) override;
  std::optional<std::size_t> show_message_dialog(DialogKind kind, std::string_view title,
                                                 std::string_view message,
                                                 std::vector<std::string> buttons) override;

 private:
  explicit AppShell(ShellConfig config);
  std::expected<void, std::string> ensure_context();
  MainWindow* find_window(std::string_view label);
  GtkWindow* gtk_window(std::string_view label);
  std::optional<std::string> window_of_view(WebKitWebView* view);
  void forget_window(GtkWindow* window);
  void wait_for_exit_guards();

  ShellConfig m_config;
  PermissionStore m_permissions;
  Bridge m_bridge;
  EventHub m_events;
  LocalPages m_local_pages;
  // Outlives the windows, whose handlers tell it of their inputs and pages.
  UserActivations m_activations;
  WebContext m_web;  // built with the first window
  // The open windows by label. Only the UI thread changes the map, always under the mutex, and
  // reads it without; other threads only ask under the mutex which labels it holds
  // (has_window). The window records themselves are the UI thread's alone.
  std::mutex m_windows_mutex;
  std::map<std::string, std::unique_ptr<MainWindow>, std::less<>> m_windows;
  std::vector<std::function<void()>> m_exit_hooks;
  // Run right after a window was created, before its first page loads.
  std::vector<std::function<void(const std::string&, GtkWindow*)>> m_window_created_hooks;
  std::atomic<bool> m_restart_requested = false;
  // Shared with the guards, which may end on other threads after the loop has ended.
  std::shared_ptr<ExitGuards> m_exit_guards;
};

}  // namespace krt::shell
