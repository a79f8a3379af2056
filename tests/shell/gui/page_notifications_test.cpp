// A desktop notification of a page outlives the page's window: the desktop may report a click
// on it after the window is gone, which must then touch nothing of the window.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gui_support.h"
#include "shell/gtk_app_shell.h"
#include "shell/shell_resources.h"
#include "support/temp_dir.h"

namespace krt::shell {
namespace {

using krt::testing::TempDir;
using krt::testing::write_test_file;

// What the test sees of the page's notification. It stands in for the desktop's notification
// service: it takes the notification after the shell's own handler and keeps it.
struct Shown {
  base::GObjectPtr<WebKitNotification> notification;
  bool clicked_after_close = false;
  std::vector<std::string> complaints;
  std::chrono::steady_clock::time_point give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(45);
};

gboolean keep_notification(WebKitWebView* /*view*/, WebKitNotification* notification,
                           gpointer data) {
  static_cast<Shown*>(data)->notification = base::GObjectPtr(notification);
  return TRUE;  // shown, as far as the engine is concerned
}

gboolean click_after_close(gpointer data) {
  auto& shown = *static_cast<Shown*>(data);
  GtkWindow* window = window_titled("KRT");
  if (!shown.notification && std::chrono::steady_clock::now() < shown.give_up) {
    return G_SOURCE_CONTINUE;
  }
  // The user closes the window; the desktop still shows the notification, and the user
  // clicks it.
  gtk_widget_destroy(GTK_WIDGET(window));
  if (shown.notification) {
    // What the click touches shows in the toolkit's complaints about what it is given.
    const guint handler = g_log_set_handler(
        "Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        +[](const gchar*, GLogLevelFlags, const gchar* message, gpointer complaints) {
          static_cast<std::vector<std::string>*>(complaints)->emplace_back(message);
        },
        &shown.complaints);
    webkit_notification_clicked(shown.notification.get());
    g_log_remove_handler("Gtk", handler);
    shown.clicked_after_close = true;
  }
  return G_SOURCE_REMOVE;
}

TEST(PageNotifications, AClickOnANotificationWhoseWindowIsGoneTouchesNothing) {
  register_shell_resources();
  TempDir data, pages;
  write_test_file(pages / "page.html", R"(<!doctype html>
<script>new Notification("A new document", {body: "Report 7"});</script>)");
  PageServer server(pages.path());
  auto created = create_test_shell(test_shell_config(data.path()));
  ASSERT_TRUE(created.has_value()) << created.error();
  AppShell& shell = **created;
  Shown shown;

  const auto ran = shell.run([&]() -> std::expected<void, std::string> {
    WindowOptions options;
    options.label = "main";
    options.title = "KRT";
    options.url = server.origin + "/page.html";
    options.notification_rule = [](const std::string&) { return NotificationRule::Allow; };
    if (auto opened = shell.create_window(std::move(options)); !opened) {
      return opened;
    }
    WebKitWebView* view = web_view_in(GTK_WIDGET(window_titled("KRT")));
    if (view == nullptr) {
      return std::unexpected("the window holds no web view");
    }
    g_signal_connect(view, "show-notification", G_CALLBACK(keep_notification), &shown);
    g_timeout_add(20, click_after_close, &shown);
    return {};
  });

  ASSERT_TRUE(ran.has_value()) << ran.error();
  ASSERT_TRUE(shown.notification) << "the page's notification was never shown";
  EXPECT_TRUE(shown.clicked_after_close);
  EXPECT_EQ(shown.complaints, std::vector<std::string>{});
  EXPECT_EQ(window_titled("KRT"), nullptr);
}

}  // namespace
}  // namespace krt::shell
