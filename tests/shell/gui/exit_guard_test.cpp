#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "gui_support.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

// The real shell keeps the program running while an exit guard is held: closing the last
// window then shows the guard's notice and ends the event loop only once the guard is gone.
namespace krt::shell {
namespace {

using krt::testing::ScopedEnv;
using krt::testing::TempDir;

constexpr std::string_view kNotice = "KRT 0.30.0 is being installed. KRT closes when it is done.";

// The text of the message window on screen, or empty when there is none.
std::string shown_message() {
  std::string text;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      gchar* shown = nullptr;
      g_object_get(item->data, "text", &shown, nullptr);
      text = shown != nullptr ? shown : "";
      g_free(shown);
    }
  }
  g_list_free(windows);
  return text;
}

// What the waiting loop is watched for, from a timer that runs in it.
struct Watch {
  AppShell* shell = nullptr;
  std::unique_ptr<ExitGuard> guard;
  std::thread releaser;
  std::string notice_seen;
  std::atomic<bool> released = false;
};

gboolean watch_for_notice(gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  watch.notice_seen = shown_message();
  if (watch.notice_seen.empty()) {
    return G_SOURCE_CONTINUE;
  }
  // A restart asked for by the guarded work after the user closed the window does not happen.
  watch.shell->request_restart();
  // The work ends on its own thread, as an installation does.
  watch.releaser = std::thread([&watch] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    watch.released = true;
    watch.guard.reset();
  });
  return G_SOURCE_REMOVE;
}

class ExitGuardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { register_shell_resources(); }

  void SetUp() override {
    auto created = create_test_shell(test_shell_config(m_data.path()));
    ASSERT_TRUE(created.has_value()) << created.error();
    m_shell = std::move(*created);
  }

  std::expected<void, std::string> open_window() {
    WindowOptions options;
    options.label = "main";
    options.title = "KRT";
    options.url = "about:blank";
    return m_shell->create_window(std::move(options));
  }

  // A restart that happened by mistake starts this harmless program instead of the tests.
  ScopedEnv m_env{{{"APPIMAGE", "/bin/true"}}};
  TempDir m_data;
  std::unique_ptr<AppShell> m_shell;
};

TEST_F(ExitGuardTest, ClosingTheWindowWaitsForTheGuardAndShowsItsNotice) {
  Watch watch;
  watch.shell = m_shell.get();
  const auto ran = m_shell->run([&]() -> std::expected<void, std::string> {
    if (auto opened = open_window(); !opened) {
      return opened;
    }
    watch.guard = m_shell->hold_exit(std::string(kNotice));
    if (!watch.guard) {
      return std::unexpected("no guard while the program runs");
    }
    g_timeout_add(20, watch_for_notice, &watch);
    // The user closes the window while the guard is held.
    gtk_widget_destroy(GTK_WIDGET(m_shell->gtk_window("main")));
    return {};
  });
  if (watch.releaser.joinable()) {
    watch.releaser.join();
  }

  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_TRUE(watch.released) << "the loop ended while the guard was held";
  EXPECT_EQ(watch.notice_seen, kNotice);
  EXPECT_EQ(shown_message(), "") << "the notice stays after the wait";
  EXPECT_FALSE(m_shell->restart_requested());
}

TEST_F(ExitGuardTest, AReleasedGuardDoesNotHoldTheEndAndNoGuardIsGivenAfterIt) {
  const auto ran = m_shell->run([&]() -> std::expected<void, std::string> {
    if (auto opened = open_window(); !opened) {
      return opened;
    }
    if (m_shell->hold_exit("done before the window closes") == nullptr) {
      return std::unexpected("no guard while the program runs");
    }
    gtk_widget_destroy(GTK_WIDGET(m_shell->gtk_window("main")));
    return {};
  });

  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(shown_message(), "");
  // Work that would need the program to wait must not start once it is ending.
  EXPECT_EQ(m_shell->hold_exit(std::string(kNotice)), nullptr);
}

}  // namespace
}  // namespace krt::shell
