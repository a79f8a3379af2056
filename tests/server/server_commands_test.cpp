#include "server/server_commands.h"

#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "base/file_io.h"
#include "server/open_url_command.h"
#include "server/server_address.h"
#include "server/server_sessions.h"
#include "server/server_store.h"
#include "support/recording_shell.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::server {
namespace {

using krt::testing::activation_call;
using krt::testing::grant_call;
using krt::testing::navigate_call;
using krt::testing::open_call;
using krt::testing::RecordingShell;
using krt::testing::ScopedEnv;
using krt::testing::ShellCall;
using krt::testing::TempDir;

using krt::testing::session_call;

shell::WebSession session_of(const std::string& origin) {
  return web_session_of(origin).value();
}

class AppCommands : public ::testing::Test {
 protected:
  AppCommands() { m_grant.allow(kServerPagePermissions); }
  shell::CommandCall call(std::string command,
                          base::OrderedJson args = base::OrderedJson::object()) {
    shell::CommandCall c;
    c.command = std::move(command);
    c.args = std::move(args);
    c.window_label = "main";
    c.origin = "krt://app";
    return c;
  }
  std::filesystem::path file() const { return m_config / "app.krt.desktop/server.json"; }

  TempDir m_config;
  ScopedEnv m_env{{"XDG_CONFIG_HOME", m_config.path().string()}};
  ChosenServer m_chosen{default_server_origin()};
  // What the command table allows the server's pages (see the app's command table test).
  static inline const std::vector<std::string> kServerPagePermissions = {
      "allow-choose-server", "allow-open-url", "core:event:allow-listen"};
  ServerGrant m_grant;
  RecordingShell m_shell;
};

TEST_F(AppCommands, ServerInfoReportsTheStoredAndDefaultOriginsInOrder) {
  auto info = server_info(m_chosen);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->dump(), R"({"origin":")" + default_server_origin() + R"(","defaultOrigin":")" +
                              default_server_origin() + R"(","isDefault":true,"servers":[")" +
                              default_server_origin() + R"("]})");
  ASSERT_TRUE(m_chosen.choose("https://example.com").has_value());
  info = server_info(m_chosen);
  EXPECT_EQ(info->dump(), R"({"origin":"https://example.com","defaultOrigin":")" +
                              default_server_origin() +
                              R"(","isDefault":false,"servers":["https://example.com",")" +
                              default_server_origin() + R"("]})");
}

TEST_F(AppCommands, SetServerStoresGrantsAndNavigates) {
  const auto result = set_server(m_shell, m_chosen, m_grant, {},
                                 call("set_server", {{"url", "  example.com/app  "}}));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->is_null());
  EXPECT_EQ(base::read_file(file()).value(), R"({"url":"https://example.com"})");
  const auto grants = m_shell.grants();
  ASSERT_EQ(grants.size(), 1u);
  const shell::Grant& grant = grants.front();
  EXPECT_TRUE(grant.identifier.starts_with("client-"));
  EXPECT_FALSE(grant.local_pages);
  EXPECT_EQ(grant.remote_patterns, std::vector<std::string>{"https://example.com/*"});
  EXPECT_EQ(grant.windows, std::vector<std::string>{"main"});
  EXPECT_EQ(grant.permissions, kServerPagePermissions);
  // The page may use its permissions as soon as it loads, so the grant comes first; the server
  // is shown on its own web session.
  EXPECT_EQ(m_shell.calls(),
            (std::vector<ShellCall>{
                grant_call(grant.identifier),
                session_call("main", session_of("https://example.com"), "https://example.com/")}));
}

// Each server is shown on its own web session, on the page the rule of the program gives.
TEST_F(AppCommands, AChosenServerIsShownOnItsOwnSessionWhereTheRuleSays) {
  const FirstPageRule last_page = [](const std::string& origin) {
    return FirstPage{.address = origin + "/where/i/was", .when_gone = origin + "/"};
  };
  ASSERT_TRUE(set_server(m_shell, m_chosen, m_grant, last_page,
                         call("set_server", {{"url", "http://127.0.0.1:8080"}})));
  ASSERT_TRUE(set_server(m_shell, m_chosen, m_grant, last_page,
                         call("set_server", {{"url", "http://127.0.0.1:8081"}})));
  ASSERT_TRUE(reset_server(m_shell, m_chosen, m_grant, last_page, call("reset_server")));
  const auto sessions = m_shell.calls_of("open_session");
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_EQ(sessions[0],
            session_call("main", session_of("http://127.0.0.1:8080"),
                         "http://127.0.0.1:8080/where/i/was", "http://127.0.0.1:8080/"));
  EXPECT_EQ(sessions[1],
            session_call("main", session_of("http://127.0.0.1:8081"),
                         "http://127.0.0.1:8081/where/i/was", "http://127.0.0.1:8081/"));
  // Two ports of one host are two sessions, in two directories.
  EXPECT_NE(sessions[0].payload["data"], sessions[1].payload["data"]);
  EXPECT_NE(sessions[0].payload["cache"], sessions[1].payload["cache"]);
  EXPECT_EQ(sessions[2].detail, default_server_origin() + "/where/i/was");
}

// Removing a server asks first, never removes the chosen one, and leaves its data to the hook.
TEST_F(AppCommands, ForgetServerAsksThenTakesTheServerOffTheListWithItsData) {
  ASSERT_TRUE(m_chosen.choose("https://gone.example"));
  ASSERT_TRUE(m_chosen.choose("https://kept.example"));
  std::vector<std::string> forgotten;
  const auto forget_data = [&forgotten](const std::string& origin) { forgotten.push_back(origin); };
  EXPECT_EQ(forget_server(m_shell, m_chosen, forget_data,
                          call("forget_server", {{"url", "kept.example"}})),
            std::unexpected(std::string(kChosenServer)));
  EXPECT_EQ(forget_server(m_shell, m_chosen, forget_data,
                          call("forget_server", {{"url", "http://gone.example"}})),
            std::unexpected(std::string(kInsecureAddress)));
  EXPECT_TRUE(m_shell.calls_of("dialog").empty());

  m_shell.queue_dialog_answer(0);  // Cancel
  EXPECT_EQ(forget_server(m_shell, m_chosen, forget_data,
                          call("forget_server", {{"url", "gone.example"}})),
            base::OrderedJson({{"forgotten", false}}));
  EXPECT_EQ(m_chosen.used().size(), 3u);
  EXPECT_TRUE(forgotten.empty());

  m_shell.queue_dialog_answer(1);  // Remove
  EXPECT_EQ(forget_server(m_shell, m_chosen, forget_data,
                          call("forget_server", {{"url", "gone.example"}})),
            base::OrderedJson({{"forgotten", true}}));
  EXPECT_EQ(forgotten, std::vector<std::string>{"https://gone.example"});
  EXPECT_EQ(m_chosen.used(),
            (std::vector<std::string>{"https://kept.example", default_server_origin()}));
  const auto dialogs = m_shell.calls_of("dialog");
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_NE(dialogs[1].payload["message"].get<std::string>().find("gone.example"),
            std::string::npos);
  EXPECT_EQ(dialogs[1].payload["buttons"], base::OrderedJson({"Cancel", "Remove"}));
}

TEST_F(AppCommands, GrantIdentifiersCountUpAcrossCalls) {
  ASSERT_TRUE(set_server(m_shell, m_chosen, m_grant, {}, call("set_server", {{"url", "a.example"}}))
                  .has_value());
  ASSERT_TRUE(set_server(m_shell, m_chosen, m_grant, {}, call("set_server", {{"url", "a.example"}}))
                  .has_value());
  const auto grants = m_shell.calls_of("add_grant");
  ASSERT_EQ(grants.size(), 2u);
  const auto number = [](const ShellCall& g) { return std::stoul(g.detail.substr(7)); };
  EXPECT_EQ(number(grants[1]), number(grants[0]) + 1);
}

TEST_F(AppCommands, EveryServerChangeLeavesTheChosenServerAloneWithItsGrant) {
  ASSERT_TRUE(m_grant.grant(m_shell, "https://a.example").has_value());
  struct {
    std::string_view name;
    std::function<shell::CommandResult()> change;
    std::string origin;
  } cases[] = {
      {"set_server",
       [&] {
         return set_server(m_shell, m_chosen, m_grant, {},
                           call("set_server", {{"url", "b.example"}}));
       },
       "https://b.example"},
      {"set_server to the same server",
       [&] {
         return set_server(m_shell, m_chosen, m_grant, {},
                           call("set_server", {{"url", "b.example"}}));
       },
       "https://b.example"},
      {"reset_server",
       [&] { return reset_server(m_shell, m_chosen, m_grant, {}, call("reset_server")); },
       default_server_origin()},
      {"set_server after reset_server",
       [&] {
         return set_server(m_shell, m_chosen, m_grant, {},
                           call("set_server", {{"url", "a.example"}}));
       },
       "https://a.example"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.change().has_value()) << c.name;
    const auto grants = m_shell.grants();
    ASSERT_EQ(grants.size(), 1u) << c.name;
    EXPECT_EQ(grants.front().remote_patterns, std::vector<std::string>{c.origin + "/*"}) << c.name;
    EXPECT_EQ(grants.front().role, "chosen-server") << c.name;
  }
}

TEST_F(AppCommands, SetServerWithTheDefaultAddressDeletesTheFile) {
  ASSERT_TRUE(m_chosen.choose("https://example.com").has_value());
  const std::string typed = "  " + default_server_origin() + ":443/somewhere ";
  ASSERT_TRUE(
      set_server(m_shell, m_chosen, m_grant, {}, call("set_server", {{"url", typed}})).has_value());
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(m_shell.calls_of("open_session"),
            std::vector<ShellCall>{session_call("main", session_of(default_server_origin()),
                                                default_server_origin() + "/")});
}

TEST_F(AppCommands, RefusedAddressesChangeNothing) {
  ASSERT_TRUE(m_chosen.choose("https://example.com").has_value());
  struct {
    std::string_view url, error;
  } cases[] = {{"http://example.com", "insecure"}, {"https://", "invalid"}};
  for (const auto& c : cases) {
    const auto result =
        set_server(m_shell, m_chosen, m_grant, {}, call("set_server", {{"url", c.url}}));
    ASSERT_FALSE(result.has_value()) << c.url;
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(base::read_file(file()).value(), R"({"url":"https://example.com"})");
  EXPECT_EQ(m_chosen.origin(), "https://example.com");
  EXPECT_TRUE(m_shell.calls().empty());
}

TEST_F(AppCommands, StorageFailureAnswersTheSystemTextAndStaysPut) {
  std::filesystem::create_directories(file());
  const auto result =
      set_server(m_shell, m_chosen, m_grant, {}, call("set_server", {{"url", "example.com"}}));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("os error"), std::string::npos) << result.error();
  // The choice in memory stays with the file's.
  EXPECT_EQ(m_chosen.origin(), default_server_origin());
  EXPECT_TRUE(m_shell.calls().empty());
}

TEST_F(AppCommands, NavigationFailureKeepsTheStoredChoice) {
  m_shell.set_navigate_result(std::unexpected(std::string("there is no window labelled main")));
  const auto result =
      set_server(m_shell, m_chosen, m_grant, {}, call("set_server", {{"url", "example.com"}}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "there is no window labelled main");
  EXPECT_EQ(load_server_origin(), "https://example.com");
  EXPECT_EQ(m_chosen.origin(), "https://example.com");
  EXPECT_EQ(m_shell.grants().size(), 1u);
}

TEST_F(AppCommands, GrantFailureIsAnsweredAndNothingIsLoaded) {
  m_shell.set_grant_result(std::unexpected(std::string("the grant store is full")));
  const auto result =
      set_server(m_shell, m_chosen, m_grant, {}, call("set_server", {{"url", "example.com"}}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the grant store is full");
  EXPECT_TRUE(m_shell.grants().empty());
  EXPECT_TRUE(m_shell.calls_of("navigate").empty());
}

TEST_F(AppCommands, ResetServerClearsAndLoadsTheDefaultServer) {
  ASSERT_TRUE(reset_server(m_shell, m_chosen, m_grant, {}, call("reset_server"))
                  .has_value());  // no file: fine
  ASSERT_TRUE(m_chosen.choose("https://example.com").has_value());
  ASSERT_TRUE(reset_server(m_shell, m_chosen, m_grant, {}, call("reset_server")).has_value());
  EXPECT_FALSE(std::filesystem::exists(file()));
  const auto navigations = m_shell.calls_of("open_session");
  ASSERT_FALSE(navigations.empty());
  EXPECT_EQ(navigations.back(), session_call("main", session_of(default_server_origin()),
                                             default_server_origin() + "/"));
  const auto grants = m_shell.grants();
  ASSERT_FALSE(grants.empty());
  EXPECT_EQ(grants.back().remote_patterns.front(), default_server_origin() + "/*");
}

TEST_F(AppCommands, ChooseServerShowsTheSetupPageAndTouchesNothingElse) {
  ASSERT_TRUE(m_chosen.choose("https://example.com").has_value());
  // In the program's language, which the page takes from its address.
  for (const auto& [locale, address] : {std::pair{"de_DE.UTF-8", "krt://app/index.html?lang=de"},
                                        std::pair{"C.UTF-8", "krt://app/index.html?lang=en"}}) {
    ScopedEnv language({{"LANGUAGE", std::nullopt}, {"LC_ALL", locale}});
    m_shell.clear();
    ASSERT_TRUE(choose_server(m_shell, call("choose_server")).has_value());
    EXPECT_EQ(m_shell.calls(), std::vector<ShellCall>{navigate_call("main", address)});
  }
  EXPECT_TRUE(m_shell.grants().empty());
  EXPECT_EQ(load_server_origin(), "https://example.com");
}

TEST_F(AppCommands, OpenUrlHandsTheSerialisedUrlToTheOpener) {
  struct {
    std::string_view url;
    std::string_view opened;  // empty: nothing opened
    std::string_view error;
  } cases[] = {
      {"mailto:reader@example.com", "mailto:reader@example.com", ""},
      {"https://example.com/a b", "https://example.com/a%20b", ""},
      {"HTTPS://EXAMPLE.COM", "https://example.com/", ""},
      {"http://localhost:3000/x?y#z", "http://localhost:3000/x?y#z", ""},
      {"ftp://example.com", "", "only web and mail links"},
      {"file:///etc/passwd", "", "only web and mail links"},
      {"javascript:alert(1)", "", "only web and mail links"},
      {"example.com", "", "invalid url"},
      {"", "", "invalid url"},
  };
  for (const auto& c : cases) {
    m_shell.clear();
    const auto result = open_url(m_shell, call("open_url", {{"url", c.url}}));
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << c.url << ": " << result.error();
      EXPECT_EQ(m_shell.calls(),
                (std::vector<ShellCall>{activation_call("main", shell::ActivationUse::OpenOutside),
                                        open_call(std::string(c.opened))}));
    } else {
      ASSERT_FALSE(result.has_value()) << c.url;
      EXPECT_EQ(result.error(), c.error);
      EXPECT_TRUE(m_shell.calls().empty()) << c.url;
    }
  }
}

TEST_F(AppCommands, OpenUrlOpensOnlyWithAnInputOfTheUserToTheCallingWindow) {
  const auto asked = [](std::string window) {
    return activation_call(std::move(window), shell::ActivationUse::OpenOutside);
  };
  struct {
    std::string_view name;
    std::string window;
    bool input;
    std::string_view url;
    std::string_view error;  // empty: opened
    std::vector<ShellCall> calls;
  } cases[] = {
      {"an input opens the link",
       "main",
       true,
       "https://example.com/a",
       "",
       {asked("main"), open_call("https://example.com/a")}},
      {"without an input nothing opens",
       "main",
       false,
       "https://example.com/a",
       "needs a click",
       {asked("main")}},
      {"nor a mail link",
       "main",
       false,
       "mailto:reader@example.com",
       "needs a click",
       {asked("main")}},
      {"the input asked for is the calling window's",
       "second",
       true,
       "https://example.com/b",
       "",
       {asked("second"), open_call("https://example.com/b")}},
      // An input of the user is not used up by a call that would open nothing anyway.
      {"a link refused for what it is leaves the input alone",
       "main",
       true,
       "ftp://example.com/",
       "only web and mail links",
       {}},
  };
  for (const auto& c : cases) {
    m_shell.clear();
    m_shell.set_user_activation(c.input);
    shell::CommandCall made = call("open_url", {{"url", c.url}});
    made.window_label = c.window;
    const auto result = open_url(m_shell, made);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
    EXPECT_EQ(m_shell.calls(), c.calls) << c.name;
  }
}

TEST_F(AppCommands, OpenerFailureIsPassedOn) {
  const std::string opener_error = "No application is registered as handling this file";
  m_shell.set_open_result(std::unexpected(opener_error));
  const auto result = open_url(m_shell, call("open_url", {{"url", "https://example.com"}}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), opener_error);
}

}  // namespace
}  // namespace krt::server
