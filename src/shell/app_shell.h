#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/api/shell_api.h"
#include "shell/api/window_options.h"

// The shell as the program's composition root sees it: the features' Shell and what only the
// start of the program does with it, free of toolkit types like the features' face. The shell
// on GTK and WebKit behind it is gtk_app_shell.h, the shell's own.
namespace krt::shell {

struct ShellConfig {
  // The program name GTK uses for the window class and, on Wayland, the application id; the
  // desktop entry of the same name groups the windows under its launcher.
  std::string program_name;
  std::vector<Grant> grants;  // the built-in grants
  std::string local_resource_root;
  std::string content_security_policy;
  std::string bridge_script_resource;
  // The web session of the first window's pages, until open_session changes it.
  WebSession session;
  std::vector<std::string> preferred_languages;
  // How long a body sent in parts may wait for its next part before it is abandoned.
  std::chrono::milliseconds upload_idle_limit{60'000};
};

class AppShell : public Shell {
 public:
  // The shell on GTK and WebKit. Initialises GTK; fails when there is no display.
  static std::expected<std::unique_ptr<AppShell>, std::string> create(int& argc, char**& argv,
                                                                      ShellConfig config);

  virtual void add_command(CommandSpec spec) = 0;
  // Runs after the event loop ended, before the process ends or restarts.
  virtual void add_exit_hook(std::function<void()> hook) = 0;
  // Lets `keeper` place every window created from now on and follow it while it lives; the
  // keeper hears how the remaining windows stand after the event loop has ended, among the
  // exit hooks in the order they were added.
  virtual void keep_window_state(std::shared_ptr<WindowStateKeeper> keeper) = 0;
  // Hands the window the startup id (X11) or activation token (Wayland) a launcher gave a
  // later launch, so the launcher's busy cursor ends and the window may take the focus. Any
  // thread.
  virtual void use_startup_id(std::string_view label, std::string startup_id) = 0;

  // Creates a window (UI thread). Creates the web view data directory when it is missing.
  virtual std::expected<void, std::string> create_window(WindowOptions options) = 0;

  // Runs the event loop; `startup` runs once when the loop is ready. Returns when the last
  // window closed, after the exit hooks (and the start of the new process on a restart), or
  // with the error of a failed start-up step, which ends the loop at once.
  virtual std::expected<void, std::string> run(
      std::function<std::expected<void, std::string>()> startup) = 0;

  // Whether run() ended because a restart was asked for.
  virtual bool restart_requested() const = 0;
};

}  // namespace krt::shell
