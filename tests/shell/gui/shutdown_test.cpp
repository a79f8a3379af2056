// The real shell at its end: threads that still run when the last window closed (a sign-in
// callback, a document store, the update task) ask the shell for window work. None of it may
// run once the event loop has ended, neither on the asking thread nor later.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/ui_thread.h"
#include "gui_support.h"
#include "shell/gtk_app_shell.h"
#include "shell/shell_resources.h"
#include "support/temp_dir.h"

namespace krt::shell {
namespace {

using krt::testing::TempDir;

TEST(ShellShutdown, NoWindowWorkRunsAfterTheLoopEndedWhateverStillAsksForIt) {
  register_shell_resources();
  TempDir data;
  auto created = create_test_shell(test_shell_config(data.path()));
  ASSERT_TRUE(created.has_value()) << created.error();
  AppShell& shell = **created;

  // A background thread keeps asking for window work while the window closes and after.
  std::atomic<bool> stop = false;
  std::atomic<int> ran_off_the_ui_thread = 0;
  const std::thread::id ui_thread = std::this_thread::get_id();
  std::thread asking([&] {
    while (!stop) {
      shell.emit_event("main", "browser-sign-in", base::OrderedJson{{"to", "auth"}});
      shell.show_and_focus("main");
      shell.unminimize("main");
      base::run_on_ui([&] {
        if (std::this_thread::get_id() != ui_thread) {
          ++ran_off_the_ui_thread;
        }
      });
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  auto ran = shell.run([&shell]() -> std::expected<void, std::string> {
    WindowOptions options;
    options.label = "main";
    options.title = "KRT";
    options.url = "about:blank";
    if (auto window = shell.create_window(std::move(options)); !window) {
      return window;
    }
    // The user closes the window a moment later, while the thread above is busy.
    g_timeout_add(
        300,
        +[](gpointer) {
          gtk_widget_destroy(GTK_WIDGET(window_titled("KRT")));
          return G_SOURCE_REMOVE;
        },
        nullptr);
    return {};
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();

  // After the loop: work asked for from another thread neither runs there nor later, when
  // something iterates the main context again.
  std::atomic<bool> ran_after_end = false;
  std::thread late([&] { base::run_on_ui([&] { ran_after_end = true; }); });
  late.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  asking.join();
  for (int i = 0; i < 50; ++i) {
    g_main_context_iteration(nullptr, FALSE);
  }
  EXPECT_FALSE(ran_after_end);
  EXPECT_EQ(ran_off_the_ui_thread, 0);
  EXPECT_FALSE(shell.has_window("main"));
}

}  // namespace
}  // namespace krt::shell
