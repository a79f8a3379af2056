// The real shell under a display: a web view loads pages from local HTTP servers, calls the
// bridge and receives events emitted by a test-only emitter (the test itself).
#include <gtest/gtest.h>

#include <chrono>

#include "gui_support.h"
#include "shell/gtk_app_shell.h"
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

// A page of another origin that replaces every global a delivery could touch, before and after
// it loads, and reports whatever reaches its replacements or handlers.
constexpr std::string_view kHostilePage = R"(<!doctype html><script>
const post = fetch.bind(window);
const report = (text) => post('/report', {method: 'POST', body: text});
const seen = (what, value) => { try { report(what + ' ' + String(value)); } catch {} };
function takeOver() {
  const realParse = JSON.parse;
  JSON.parse = function (text) { seen('JSON.parse', text); return [location.origin]; };
  for (const name of ['includes', 'indexOf', 'some', 'find', 'map', 'forEach']) {
    const real = Array.prototype[name];
    Array.prototype[name] = function (...args) { seen('Array.' + name, args[0]); return real ? real.apply(this, args) : true; };
  }
  Array.prototype.includes = function (value) { seen('Array.includes', value); return true; };
  String.prototype.includes = function (value) { seen('String.includes', value); return true; };
  const realGet = Map.prototype.get;
  Map.prototype.get = function (key) { seen('Map.get', key); return new Set([(e) => seen('handler', JSON.stringify(e))]); };
  Map.prototype.has = function (key) { seen('Map.has', key); return true; };
  Set.prototype[Symbol.iterator] = function* () { seen('Set.iterator', ''); yield (e) => seen('handler', JSON.stringify(e)); };
  Function.prototype.call = function (...args) { seen('Function.call', JSON.stringify(args)); return undefined; };
  Function.prototype.apply = function (self, args) { seen('Function.apply', JSON.stringify(args)); return undefined; };
  const realDefine = Object.defineProperty;
  Object.defineProperty = function (target, key, descriptor) { seen('Object.defineProperty', key); return realDefine(target, key, descriptor); };
  for (const key of ['to', 'token', 'error', 'payload', 'event']) {
    try {
      realDefine(Object.prototype, key, {configurable: true, get() { seen('get', key); }, set(v) { seen('set ' + key, v); }});
    } catch {}
  }
  document.addEventListener = ((real) => function (type, ...rest) { seen('addEventListener', type); return real.call(this, type, ...rest); })(document.addEventListener);
}
for (const type of ['message', 'krt-event', 'test-event']) {
  window.addEventListener(type, (e) => seen('window event', type + ' ' + JSON.stringify(e.detail ?? e.data)), true);
  document.addEventListener(type, (e) => seen('document event', type + ' ' + JSON.stringify(e.detail ?? e.data)), true);
}
takeOver();
window.addEventListener('load', () => { takeOver(); report('ready'); });
</script>)";

// A page of the listening origin that frames a hostile page of another origin.
constexpr std::string_view kFramingPage = R"(<!doctype html><script>
const report = (text) => fetch('/report', {method: 'POST', body: text});
window.__KRT__.listen('test-event', (e) => report('got ' + JSON.stringify(e.payload)))
  .then(() => report('listening'), (error) => report('refused ' + error));
</script><iframe src="FRAME"></iframe>)";

class BridgeEvents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { register_shell_resources(); }

  void SetUp() override {
    write_test_file(m_pages_a / "page.html", kListeningPage);
    write_test_file(m_pages_b / "page.html", kListeningPage);
    write_test_file(m_pages_b / "hostile.html", kHostilePage);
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
  m_shell->emit_event("main", "test-event", base::OrderedJson{{"to", "auth"}, {"token", nullptr}});
  m_shell->emit_event("main", "other-event", base::OrderedJson{{"x", 1}});
  ASSERT_TRUE(
      spin_until([&] { return has_report(m_server_a, R"(got {"to":"auth","token":null})"); },
                 std::chrono::seconds(10)));

  ASSERT_TRUE(m_shell->navigate("main", m_server_b.origin + "/page.html").has_value());
  ASSERT_TRUE(spin_until([&] { return !m_server_b.reports().empty(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(m_server_b.reports().front().starts_with("refused ")) << m_server_b.reports().front();
  m_shell->emit_event("main", "test-event", base::OrderedJson{{"late", true}});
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

// Whether a line the hostile page reported reveals the event's name or anything it carried.
bool learned_something(const PageServer& server) {
  for (const std::string& line : server.reports()) {
    for (std::string_view secret : {"test-event", "auth", "secret-token", "framed-token"}) {
      if (line.find(secret) != std::string::npos) {
        ADD_FAILURE() << "the page of another origin saw: " << line;
        return true;
      }
    }
  }
  return false;
}

TEST_F(BridgeEvents, PageOfAnotherOriginLearnsNothingWhateverItReplaces) {
  open(m_server_a.origin + "/page.html");
  ASSERT_TRUE(
      spin_until([&] { return has_report(m_server_a, "listening"); }, std::chrono::seconds(30)));

  // The window moves on to another origin, as after a link or a redirect, while a sign-in the
  // first page started is still out.
  ASSERT_TRUE(m_shell->navigate("main", m_server_b.origin + "/hostile.html").has_value());
  ASSERT_TRUE(
      spin_until([&] { return has_report(m_server_b, "ready"); }, std::chrono::seconds(30)));
  m_shell->emit_event("main", "test-event",
                      base::OrderedJson{{"to", "auth"}, {"token", "secret-token"}});
  ASSERT_TRUE(m_shell->navigate("main", m_server_b.origin + "/hostile.html?again").has_value());
  ASSERT_TRUE(spin_until(
      [&] {
        int ready = 0;
        for (const std::string& line : m_server_b.reports()) {
          ready += line == "ready" ? 1 : 0;
        }
        return ready >= 2;
      },
      std::chrono::seconds(30)));
  EXPECT_FALSE(learned_something(m_server_b));

  // The listening origin, shown again and listening again, still gets later events.
  ASSERT_TRUE(m_shell->navigate("main", m_server_a.origin + "/page.html?back").has_value());
  ASSERT_TRUE(spin_until(
      [&] {
        return m_server_a.reports().size() >= 2 && m_server_a.reports().back() == "listening";
      },
      std::chrono::seconds(30)));
  m_shell->emit_event("main", "test-event",
                      base::OrderedJson{{"to", "auth"}, {"token", "later-token"}});
  EXPECT_TRUE(spin_until(
      [&] { return has_report(m_server_a, R"(got {"to":"auth","token":"later-token"})"); },
      std::chrono::seconds(10)));
  for (const std::string& line : m_server_a.reports()) {
    EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
  }
}

TEST_F(BridgeEvents, FrameOfAnotherOriginInsideTheListeningPageReceivesNothing) {
  std::string framing(kFramingPage);
  framing.replace(framing.find("FRAME"), 5, m_server_b.origin + "/hostile.html");
  write_test_file(m_pages_a / "framing.html", framing);
  open(m_server_a.origin + "/framing.html");
  ASSERT_TRUE(spin_until(
      [&] { return has_report(m_server_a, "listening") && has_report(m_server_b, "ready"); },
      std::chrono::seconds(30)));
  m_shell->emit_event("main", "test-event",
                      base::OrderedJson{{"to", "auth"}, {"token", "framed-token"}});
  ASSERT_TRUE(spin_until(
      [&] { return has_report(m_server_a, R"(got {"to":"auth","token":"framed-token"})"); },
      std::chrono::seconds(10)));
  // The frame's document had the same task queue turn as its parent's; give it a moment more
  // by a round trip through both documents before reading what it reported.
  ASSERT_TRUE(m_shell->navigate("main", m_server_a.origin + "/page.html").has_value());
  ASSERT_TRUE(
      spin_until([&] { return m_server_a.reports().size() >= 3; }, std::chrono::seconds(30)));
  EXPECT_FALSE(learned_something(m_server_b));
}

}  // namespace
}  // namespace krt::shell
