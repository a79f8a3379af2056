#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/gtk_app_shell.h"
#include "shell/shell_resources.h"

// What the tests of the real shell share: a page server and a way to spin the main loop.
namespace krt::shell {

// A page server in a child process; it records what pages POST back.
class PageServer {
 public:
  explicit PageServer(const std::filesystem::path& directory) : m_record(directory / "record") {
    const std::string command = "python3 " KRT_TEST_SOURCE_DIR "/shell/gui/page_server.py '" +
                                directory.string() + "' '" + m_record.string() + "'";
    m_pipe = ::popen(command.c_str(), "r");
    int port = 0;
    if (m_pipe == nullptr || std::fscanf(m_pipe, "%d", &port) != 1) {
      throw std::runtime_error("the page server did not start");
    }
    origin = "http://127.0.0.1:" + std::to_string(port);
  }
  ~PageServer() {
    if (m_pipe != nullptr) {
      std::system(("pkill -f '" + m_record.string() + "'").c_str());
      ::pclose(m_pipe);
    }
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::vector<std::string> reports() const {
    std::ifstream in(m_record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  std::string origin;

 private:
  std::filesystem::path m_record;
  FILE* m_pipe = nullptr;
};

// Runs the main loop until `done` holds or the deadline passes.
inline bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline bool has_report(const PageServer& server, std::string_view text) {
  for (const std::string& line : server.reports()) {
    if (line == text) {
      return true;
    }
  }
  return false;
}

// The configuration of a shell for these tests: no local pages, the real page script, web view
// data under `data`.
inline ShellConfig test_shell_config(const std::filesystem::path& data) {
  ShellConfig config;
  config.local_resource_root = "/nowhere";
  config.content_security_policy = "default-src 'self'";
  config.bridge_script_resource = kBridgeScriptResource;
  config.session = {.data_dir = data / "data", .cache_dir = data / "cache"};
  return config;
}

// Creates the shell as the program does, with a program name of its own.
inline std::expected<std::unique_ptr<AppShell>, std::string> create_test_shell(ShellConfig config) {
  int argc = 1;
  char name[] = "krt-gui-test";
  char* args[] = {name, nullptr};
  char** argv = args;
  return AppShell::create(argc, argv, std::move(config));
}

// The shell's window titled `title`, or null: the test's stand-in for the window the user
// sees. Destroying it is what the window system does when the user closes it for good.
inline GtkWindow* window_titled(std::string_view title) {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    const gchar* shown = gtk_window_get_title(GTK_WINDOW(item->data));
    if (shown != nullptr && title == shown && !GTK_IS_MESSAGE_DIALOG(item->data)) {
      found = GTK_WINDOW(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

// The web view inside `widget`, or null.
inline WebKitWebView* web_view_in(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) {
    return WEBKIT_WEB_VIEW(widget);
  }
  WebKitWebView* found = nullptr;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* item = children; item != nullptr && found == nullptr; item = item->next) {
      found = web_view_in(GTK_WIDGET(item->data));
    }
    g_list_free(children);
  }
  return found;
}

}  // namespace krt::shell
