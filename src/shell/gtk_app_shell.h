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
#include "shell/app_shell.h"
#include "shell/bridge.h"
#include "shell/event_hub.h"
#include "shell/local_pages.h"
#include "shell/main_window.h"
#include "shell/permission_store.h"
#include "shell/user_activation.h"
#include "shell/web_context.h"

namespace krt::shell {

class ExitGuards;

// Our webview shell: GTK windows with a WebKit web view each, the local page origin, the
// command bridge with its permission store, events to pages, the URL opener and restarts.
class GtkAppShell final : public AppShell {
 public:
  // AppShell::create: initialises GTK, then makes the shell.
  static std::expected<std::unique_ptr<AppShell>, std::string> start(int& argc, char**& argv,
                                                                     ShellConfig config);
  explicit GtkAppShell(ShellConfig config);
  GtkAppShell(const GtkAppShell&) = delete;
  GtkAppShell& operator=(const GtkAppShell&) = delete;
  ~GtkAppShell() override;

  // AppShell
  void add_command(CommandSpec spec) override;
  void add_exit_hook(std::function<void()> hook) override;
  void keep_window_state(std::shared_ptr<WindowStateKeeper> keeper) override;
  void use_startup_id(std::string_view label, std::string startup_id) override;
  std::expected<void, std::string> create_window(WindowOptions options) override;
  std::expected<void, std::string> run(
      std::function<std::expected<void, std::string>()> startup) override;
  bool restart_requested() const override { return m_restart_requested; }

  // Shell
  std::expected<void, std::string> add_grant(Grant grant) override;
  bool has_window(std::string_view label) override;
  std::expected<void, std::string> navigate(std::string_view label, std::string_view url) override;
  void unminimize(std::string_view label) override;
  void show_and_focus(std::string_view label) override;
  void emit_event(std::string_view label, std::string_view event,
                  base::OrderedJson payload) override;
  std::expected<void, std::string> open_with_default_handler(std::string_view uri) override;
  bool take_user_activation(std::string_view window_label, ActivationUse use) override;
  void when_first_page_loaded(std::function<void()> then) override;
  void request_restart() override;
  std::expected<void, std::string> trust_certificate(std::string_view host,
                                                     std::string_view certificate_pem) override;
  std::expected<void, std::string> open_session(std::string_view label, WebSession session,
                                                std::string_view url,
                                                std::string_view url_when_gone) override;
  std::unique_ptr<ExitGuard> hold_exit(std::string notice) override;
  std::optional<std::size_t> show_message_dialog(DialogKind kind, std::string_view title,
                                                 std::string_view message,
                                                 std::vector<std::string> buttons) override;

 private:
  std::expected<void, std::string> ensure_context();
  // The web context of `session`, with everything the shell adds to one; `prepared` is what
  // preparing its cookie file answered.
  std::expected<WebContext, std::string> session_context(
      const WebSession& session, const std::expected<void, std::string>& prepared);
  void switch_session(MainWindow& window, const WebSession& session,
                      const std::expected<void, std::string>& prepared, const std::string& url,
                      const std::string& url_when_gone);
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
  WebContext m_web;      // of the current session, built with the first window
  WebSession m_session;  // the current one
  // The certificates trust_certificate accepted, by host, for every session's context.
  std::vector<std::pair<std::string, base::GObjectPtr<GTlsCertificate>>> m_trusted;
  // The open windows by label. Only the UI thread changes the map, always under the mutex, and
  // reads it without; other threads only ask under the mutex which labels it holds
  // (has_window). The window records themselves are the UI thread's alone.
  std::mutex m_windows_mutex;
  std::map<std::string, std::unique_ptr<MainWindow>, std::less<>> m_windows;
  std::vector<std::function<void()>> m_exit_hooks;
  // Run right after a window was created, before its first page loads.
  std::vector<std::function<void(const std::string&, GtkWindow*)>> m_window_created_hooks;
  // The first window's first page: whether its load finished, and what waits for that. The UI
  // thread's alone.
  bool m_first_page_watched = false;
  bool m_first_page_loaded = false;
  std::vector<std::function<void()>> m_first_page_waiters;
  std::atomic<bool> m_restart_requested = false;
  // Shared with the guards, which may end on other threads after the loop has ended.
  std::shared_ptr<ExitGuards> m_exit_guards;
};

}  // namespace krt::shell
