#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
    gtk_widget_destroy(GTK_WIDGET(window_titled("KRT")));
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
    gtk_widget_destroy(GTK_WIDGET(window_titled("KRT")));
    return {};
  });

  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(shown_message(), "");
  // Work that would need the program to wait must not start once it is ending.
  EXPECT_EQ(m_shell->hold_exit(std::string(kNotice)), nullptr);
}

// How the engine ended a download, as its own signals tell.
struct DownloadEnd {
  bool started = false;
  bool ended = false;
  bool cancelled = false;
  std::string failure;
  std::string destination;
};

void on_download_failed(WebKitDownload* /*download*/, GError* error, gpointer data) {
  auto& end = *static_cast<DownloadEnd*>(data);
  end.cancelled = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                                  WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER) != FALSE;
  end.failure = error->message;
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto& end = *static_cast<DownloadEnd*>(data);
  const char* destination = webkit_download_get_destination(download);
  end.destination = destination != nullptr ? destination : "";
  end.ended = true;
}

void on_test_download_started(WebKitWebContext* /*context*/, WebKitDownload* download,
                              gpointer data) {
  static_cast<DownloadEnd*>(data)->started = true;
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), data);
}

// A download the page started, whose answer comes only after the user closed the window while
// an installation held the program open.
struct LateDownload {
  AppShell* shell = nullptr;
  PageServer* server = nullptr;
  std::filesystem::path release, saved;
  std::unique_ptr<ExitGuard> guard;
  int step = 0;
  bool saved_while_held = false;
  DownloadEnd end;
  std::chrono::steady_clock::time_point give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(45);
};

gboolean follow_late_download(gpointer data) {
  auto& late = *static_cast<LateDownload*>(data);
  if (std::chrono::steady_clock::now() > late.give_up) {
    if (GtkWindow* window = window_titled("KRT")) {
      gtk_widget_destroy(GTK_WIDGET(window));
    }
    late.guard.reset();
    return G_SOURCE_REMOVE;
  }
  switch (late.step) {
    case 0:  // the page asked for the download: the user closes the window meanwhile
      if (has_report(*late.server, "download requested")) {
        late.guard = late.shell->hold_exit(std::string(kNotice));
        gtk_widget_destroy(GTK_WIDGET(window_titled("KRT")));
        late.step = 1;
      }
      return G_SOURCE_CONTINUE;
    case 1:  // the window and its record are gone: now the answer comes
      if (shown_message() == kNotice) {
        krt::testing::write_test_file(late.release, "");
        late.step = 2;
      }
      return G_SOURCE_CONTINUE;
    default:
      // The download ends wherever the engine put the file, or however it ended it; the file
      // may show before the download has ended.
      if (late.end.started ? !late.end.ended : !std::filesystem::exists(late.saved)) {
        return G_SOURCE_CONTINUE;
      }
      late.saved_while_held = late.guard != nullptr;
      late.guard.reset();
      return G_SOURCE_REMOVE;
  }
}

TEST_F(ExitGuardTest, ADownloadAnsweredAfterTheWindowClosedStillGetsItsDestination) {
  TempDir pages;
  krt::testing::write_test_file(pages / "page.html", R"(<!doctype html>
<a id="save" href="/slow-download" download>save</a>
<script>document.getElementById('save').click();</script>)");
  PageServer server(pages.path());
  TempDir downloads;
  auto asked = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  LateDownload late;
  late.shell = m_shell.get();
  late.server = &server;
  late.release = pages / "release";
  late.saved = downloads / "slow.txt";

  const auto ran = m_shell->run([&]() -> std::expected<void, std::string> {
    WindowOptions options;
    options.label = "main";
    options.title = "KRT";
    options.url = server.origin + "/page.html";
    options.download_destination =
        [asked, folder = downloads.path()](
            const std::string& uri,
            const std::string& suggested) -> std::optional<std::filesystem::path> {
      asked->emplace_back(uri, suggested);
      return folder / suggested;
    };
    if (auto opened = m_shell->create_window(std::move(options)); !opened) {
      return opened;
    }
    // The page loads only once the loop runs: the test sees the download from its start.
    WebKitWebView* view = web_view_in(GTK_WIDGET(window_titled("KRT")));
    if (view == nullptr) {
      return std::unexpected("no web view in the window");
    }
    g_signal_connect(webkit_web_view_get_context(view), "download-started",
                     G_CALLBACK(on_test_download_started), &late.end);
    g_timeout_add(20, follow_late_download, &late);
    return {};
  });

  ASSERT_TRUE(ran.has_value()) << ran.error();
  // On a busy machine the engine may cancel a download that has not yet reached the program
  // together with the view that started it; then there is no late answer to test. A download
  // that ended any other way without the chooser was saved where the program did not choose.
  if (asked->empty() && (!late.end.started || late.end.cancelled)) {
    GTEST_SKIP() << "the engine ended the download with its window: " << late.end.failure;
  }
  EXPECT_TRUE(late.end.ended) << "the download did not end";
  EXPECT_EQ(late.end.failure, "");
  gchar* saved_uri = g_filename_to_uri(late.saved.c_str(), nullptr, nullptr);
  EXPECT_EQ(late.end.destination, saved_uri != nullptr ? saved_uri : "");
  g_free(saved_uri);
  EXPECT_TRUE(std::filesystem::exists(late.saved));
  EXPECT_TRUE(late.saved_while_held);
  EXPECT_EQ(*asked, (std::vector<std::pair<std::string, std::string>>{
                        {server.origin + "/slow-download", "slow.txt"}}));
}

}  // namespace
}  // namespace krt::shell
