// The real shell under a display: a web view loads pages from local HTTP servers, calls the
// bridge and receives events emitted by a test-only emitter (the test itself).
#include <gtest/gtest.h>

#include <chrono>

#include "gui_support.h"
#include "shell/app_shell.h"
#include "shell/shell_resources.h"
#include "support/temp_dir.h"

namespace krt::shell {
namespace {

using krt::testing::TempDir;
using krt::testing::write_test_file;

constexpr std::string_view kListeningPage = R"(<!doctype html><script>
const report = (text) => fetch('/report', {method: 'POST', body: text});
window.__KRT__.listen('test-event', (e) => report('got ' + JSON.stringify(e.payload)))
  .then(() => report('listening'), (error) => report('refused ' + error));
</script>)";

class BridgeEvents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { register_shell_resources(); }

  void SetUp() override {
    write_test_file(m_pages_a / "page.html", kListeningPage);
    write_test_file(m_pages_b / "page.html", kListeningPage);
    ShellConfig config = test_shell_config(m_data.path());
    auto created = create_test_shell(std::move(config));
    ASSERT_TRUE(created.has_value()) << created.error();
    m_shell = std::move(*created);
    Grant grant;
    grant.identifier = "client-a";
    grant.remote_patterns = {m_server_a.origin + "/*"};
    grant.windows = {"main"};
    grant.permissions = {"core:event:allow-listen"};
    ASSERT_TRUE(m_shell->add_grant(grant).has_value());
  }

  void open(const std::string& url) {
    WindowOptions options;
    options.label = "main";
    options.title = "KRT";
    options.url = url;
    ASSERT_TRUE(m_shell->create_window(std::move(options)).has_value());
  }

  TempDir m_pages_a, m_pages_b, m_data;
  PageServer m_server_a{m_pages_a.path()}, m_server_b{m_pages_b.path()};
  std::unique_ptr<AppShell> m_shell;
};

TEST_F(BridgeEvents, GrantedPageReceivesEventsAndOtherOriginsCannotListen) {
  open(m_server_a.origin + "/page.html");
  ASSERT_TRUE(
      spin_until([&] { return has_report(m_server_a, "listening"); }, std::chrono::seconds(30)));
  m_shell->emit_event("main", "test-event", Json{{"to", "auth"}, {"token", nullptr}});
  m_shell->emit_event("main", "other-event", Json{{"x", 1}});
  ASSERT_TRUE(
      spin_until([&] { return has_report(m_server_a, R"(got {"to":"auth","token":null})"); },
                 std::chrono::seconds(10)));

  ASSERT_TRUE(m_shell->navigate("main", m_server_b.origin + "/page.html").has_value());
  ASSERT_TRUE(spin_until([&] { return !m_server_b.reports().empty(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(m_server_b.reports().front().starts_with("refused ")) << m_server_b.reports().front();
  m_shell->emit_event("main", "test-event", Json{{"late", true}});
  // The event runs in the page before a navigation queued after it, so once the reloaded
  // page reported, the event had its chance to arrive.
  ASSERT_TRUE(m_shell->navigate("main", m_server_b.origin + "/page.html?again").has_value());
  ASSERT_TRUE(
      spin_until([&] { return m_server_b.reports().size() >= 2; }, std::chrono::seconds(30)));
  for (const std::string& line : m_server_b.reports()) {
    EXPECT_FALSE(line.starts_with("got ")) << line;
  }
  EXPECT_EQ(m_server_a.reports().size(), 2u);
}

}  // namespace
}  // namespace krt::shell
