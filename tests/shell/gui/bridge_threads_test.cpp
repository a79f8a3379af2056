// Where the real bridge runs a page's commands: a command that waits for the user (as the
// question whether to trust a certificate does) keeps none of the few workers, so the page's
// other calls go on meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "gui_support.h"
#include "shell/gtk_app_shell.h"
#include "shell/shell_resources.h"
#include "support/temp_dir.h"

namespace krt::shell {
namespace {

using krt::testing::TempDir;
using krt::testing::write_test_file;

// Asks three questions at once, more than there are workers, then makes a quick call.
constexpr std::string_view kAskingPage = R"(<!doctype html><script>
const report = (text) => fetch('/report', {method: 'POST', body: text});
for (let i = 0; i < 3; ++i) {
  window.__KRT__.invoke('ask').then((answer) => report('answered ' + answer.answer));
}
window.__KRT__.invoke('quick').then(() => report('quick done'), (e) => report('quick ' + e));
</script>)";

// Stands for a dialog the user has not answered yet.
class OpenQuestion {
 public:
  void wait() {
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    m_answered.wait(lock, [this] { return m_open == false; });
  }
  void answer() {
    {
      const std::scoped_lock lock(m_mutex);
      m_open = false;
    }
    m_answered.notify_all();
  }
  int waiting() {
    const std::scoped_lock lock(m_mutex);
    return m_waiting;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_answered;
  bool m_open = true;
  int m_waiting = 0;
};

TEST(BridgeThreads, ACommandWaitingForTheUserHoldsNoWorkerFromThePagesOtherCalls) {
  register_shell_resources();
  TempDir pages, data;
  write_test_file(pages.path() / "page.html", kAskingPage);
  const PageServer server(pages.path());
  auto created = create_test_shell(test_shell_config(data.path()));
  ASSERT_TRUE(created.has_value()) << created.error();
  AppShell& shell = **created;
  Grant grant;
  grant.identifier = "client";
  grant.remote_patterns = {server.origin + "/*"};
  grant.windows = {"main"};
  grant.permissions = {"allow-ask", "allow-quick"};
  ASSERT_TRUE(shell.add_grant(grant).has_value());
  // Outlives the shell's threads, which are never waited for.
  static OpenQuestion question;
  shell.add_command({"ask",
                     "",
                     {},
                     BodyKind::JsonObject,
                     Execution::OwnThread,
                     [](const CommandCall&) -> CommandResult {
                       question.wait();
                       return base::OrderedJson{{"answer", "yes"}};
                     }});
  shell.add_command(
      {"quick",
       "",
       {},
       BodyKind::JsonObject,
       Execution::Worker,
       [](const CommandCall&) -> CommandResult { return base::OrderedJson(nullptr); }});
  WindowOptions options;
  options.label = "main";
  options.title = "KRT";
  options.url = server.origin + "/page.html";
  ASSERT_TRUE(shell.create_window(std::move(options)).has_value());

  EXPECT_TRUE(spin_until([&] { return question.waiting() == 3; }, std::chrono::seconds(60)))
      << "the page's three questions did not arrive";
  EXPECT_TRUE(
      spin_until([&] { return has_report(server, "quick done"); }, std::chrono::seconds(60)))
      << "the quick call waited for the open questions";
  EXPECT_FALSE(has_report(server, "answered yes"));

  question.answer();
  EXPECT_TRUE(spin_until(
      [&] {
        const auto reports = server.reports();
        return std::count(reports.begin(), reports.end(), "answered yes") == 3;
      },
      std::chrono::seconds(60)));
}

}  // namespace
}  // namespace krt::shell
