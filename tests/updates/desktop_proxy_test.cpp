/*
 * Checks which proxy the updater's requests take, first as a plain mapping from a resolver's
 * answer to the string libcurl gets, then with real requests to local servers. The fixture writes
 * GNOME proxy settings before each request, and the test server's plain HTTP port doubles as the
 * proxy. What that port records therefore shows the way a request went.
 */
#include "updates/desktop_proxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/glib_holders.h"
#include "feed_server_test_base.h"
#include "refusing_port.h"
#include "support/scoped_env.h"
#include "updates/https_client.h"

namespace krt::updates {
namespace {

using krt::testing::ScopedEnv;
using test_support::RefusingPort;

TEST(CurlProxyOf, TakesTheFirstWayLibcurlCanGo) {
  struct {
    const char* name;
    std::vector<std::string> answer;
    // An empty string tells libcurl to go direct, while nullopt means the answer held no usable
    // way. The socks5h scheme leaves the resolving of host names to the proxy.
    std::optional<std::string> proxy;
  } rows[] = {
      {"direct", {"direct://"}, ""},
      {"an HTTP proxy", {"http://proxy.example:3128"}, "http://proxy.example:3128"},
      {"an HTTPS proxy", {"https://proxy.example:443"}, "https://proxy.example:443"},
      {"SOCKS, names resolved there",
       {"socks://proxy.example:1080"},
       "socks5h://proxy.example:1080"},
      {"SOCKS 5", {"socks5://proxy.example:1080"}, "socks5h://proxy.example:1080"},
      {"SOCKS 4a", {"socks4a://proxy.example:1080"}, "socks4a://proxy.example:1080"},
      {"SOCKS 4", {"socks4://proxy.example:1080"}, "socks4://proxy.example:1080"},
      {"a user in the proxy",
       {"http://me:pw@proxy.example:3128"},
       "http://me:pw@proxy.example:3128"},
      {"an unknown way first", {"ftp://proxy.example:21", "direct://"}, ""},
      {"the first usable of several",
       {"http://one.example:1", "direct://"},
       "http://one.example:1"},
      {"nothing usable", {"ftp://proxy.example:21", "http://"}, std::nullopt},
      {"no answer", {}, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(curl_proxy_of(row.answer), row.proxy) << row.name;
  }
}

// The desktop's proxy settings as GNOME keeps them, here in the memory backend the test
// environment chooses; the resolver reads them when first asked and follows their changes
// through the main loop.
class DesktopProxy : public test_support::FeedServerTest {
 protected:
  void SetUp() override {
    FeedServerTest::SetUp();
    // Held by the fixture rather than by this function, so the setting lasts through the test
    // body.
    m_desktop = std::make_unique<ScopedEnv>(
        std::initializer_list<ScopedEnv::Setting>{{"XDG_CURRENT_DESKTOP", "GNOME"}});
  }

  static void set_proxy(const std::string& mode, int port, std::vector<const char*> ignored) {
    const auto proxy = base::adopt_gobject(g_settings_new("org.gnome.system.proxy"));
    const auto https = base::adopt_gobject(g_settings_new("org.gnome.system.proxy.https"));
    // The list is read up to a null pointer, so an empty one still needs this entry and then
    // clears the ignored hosts.
    ignored.push_back(nullptr);
    g_settings_set_strv(proxy.get(), "ignore-hosts", ignored.data());
    g_settings_set_string(https.get(), "host", "127.0.0.1");
    g_settings_set_int(https.get(), "port", port);
    // Written last, so that a switch to manual finds the host and port already in place.
    g_settings_set_string(proxy.get(), "mode", mode.c_str());
    // Handles the change notifications already waiting and stops without blocking when there are
    // none left.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  static std::expected<HttpsResponse, std::string> get() {
    return https_get({.url = server().https_origin() + "/file",
                      .accept = "text/x-test",
                      .user_agent = "krt-test/1.0"});
  }

  static int proxy_port() {
    const std::string origin = server().http_origin();
    return std::stoi(origin.substr(origin.rfind(':') + 1));
  }

 private:
  std::unique_ptr<ScopedEnv> m_desktop;
};

TEST_F(DesktopProxy, TheUpdatersRequestsGoTheWayTheDesktopsSettingsSay) {
  server().set_routes({{"/file", {{"status", 200}, {"body", "an update"}}}});
  // CONNECT names its target as host and port without a scheme, so the prefix is cut off for the
  // comparison.
  const std::string target = server().https_origin().substr(std::string("https://").size());
  set_proxy("manual", proxy_port(), {});
  const auto through = get();
  ASSERT_TRUE(through) << through.error();
  EXPECT_EQ(through->body, "an update");
  const auto requests = server().requests();
  // The CONNECT that opens the tunnel, then the request for the file inside it.
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0]["method"], "CONNECT");
  EXPECT_EQ(requests[0]["path"], target);

  struct {
    const char* name;
    std::string mode;
    std::vector<const char*> ignored;
  } direct[] = {
      {"an ignored host", "manual", {"localhost", "127.0.0.1"}},
      {"an ignored network", "manual", {"127.0.0.0/8"}},
      {"no proxy set up", "none", {}},
  };
  const RefusingPort dead;
  for (const auto& row : direct) {
    // A proxy taken by mistake would be the dead one.
    set_proxy(row.mode, row.mode == "manual" ? proxy_port() : dead.port(), row.ignored);
    // Drops earlier records, so the paths checked below belong to this row.
    server().forget_requests();
    const auto response = get();
    ASSERT_TRUE(response) << row.name << ": " << response.error();
    // In the manual rows the proxy is alive and a request through it would succeed, so the empty
    // list is what shows that it was passed by.
    EXPECT_EQ(requested_paths("http"), std::vector<std::string>{}) << row.name;
    EXPECT_EQ(requested_paths("https"), std::vector<std::string>{"/file"}) << row.name;
  }
}

TEST_F(DesktopProxy, TheEnvironmentsProxyComesBeforeTheDesktops) {
  server().set_routes({{"/file", {{"status", 200}, {"body", "an update"}}}});
  const RefusingPort dead;
  set_proxy("manual", dead.port(), {});
  const ScopedEnv env({{"https_proxy", server().http_origin()}});
  const auto response = get();
  ASSERT_TRUE(response) << response.error();
  // A direct connection would also deliver the file; the one request on the plain port is what
  // shows that the environment's proxy was used.
  EXPECT_EQ(requested_paths("http").size(), 1U);
}

}  // namespace
}  // namespace krt::updates
