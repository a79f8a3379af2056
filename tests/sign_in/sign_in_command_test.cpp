/*
 * Follows a browser sign-in from the start address a page hands over to the event its window
 * receives. The first tests cover the address check and the added return parameter on their own.
 * The fixture's tests call the command with a recording shell, take the callback port out of the
 * URL the shell was asked to open, and then play the browser by sending a request to that port.
 * The servers run detached and cannot be joined, so the tests wait for the event instead. The
 * shared sign_in_generation shows whether a call has superseded an earlier sign-in.
 */
#include "sign_in/sign_in_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/url/url.h"
#include "sign_in/loopback_client.h"
#include "sign_in/sign_in_generation.h"
#include "support/recording_shell.h"
#include "support/scoped_env.h"

namespace krt::sign_in {
namespace {

using krt::testing::activation_call;
using krt::testing::event_call;
using krt::testing::RecordingShell;
using krt::testing::window_call;

TEST(CheckStartAddress, AcceptsSecureOrLocalStartPathOnly) {
  struct Case {
    const char* start;
    bool accepted;
  } cases[] = {
      {"https://krt.example/api/auth/mobile/start", true},
      {"https://krt.example:8443/api/auth/mobile/start?lang=de#top", true},
      {"HTTPS://KRT.EXAMPLE/api/auth/mobile/start", true},
      {"https://krt.example/api/auth/x/../mobile/start", true},
      {"http://localhost:3000/api/auth/mobile/start", true},
      {"http://127.0.0.1/api/auth/mobile/start", true},
      {"http://[::1]:8080/api/auth/mobile/start", true},
      {"http://LOCALHOST/api/auth/mobile/start", true},

      {"http://127.0.0.2/api/auth/mobile/start", false},
      {"http://krt.example/api/auth/mobile/start", false},
      {"http://localhost.example/api/auth/mobile/start", false},
      {"https://krt.example/api/auth/mobile/start/", false},
      {"https://krt.example/API/auth/mobile/start", false},
      {"https://krt.example/api/auth/mobile/%73tart", false},
      {"https://krt.example/", false},
      {"/api/auth/mobile/start", false},
      {"ftp://localhost/api/auth/mobile/start", false},
      {"file:///api/auth/mobile/start", false},
      {"javascript:/api/auth/mobile/start", false},
      {"", false},
      {"https://", false},
  };
  for (const auto& test : cases) {
    const auto checked = check_start_address(test.start);
    if (test.accepted) {
      EXPECT_TRUE(checked.has_value()) << test.start;
    } else {
      // error() may be read only when there is no value, so the test stops here if a bad address
      // was accepted.
      ASSERT_FALSE(checked.has_value()) << test.start;
      EXPECT_EQ(checked.error(), "invalid start") << test.start;
    }
  }
}

TEST(WithReturnParameter, AppendsEncodedReturnAddressToQueryBeforeFragment) {
  // What the query already holds stays byte for byte, %20 included, and the new parameter goes
  // last, ahead of the fragment. An empty query after a bare "?" gets no leading "&". An existing
  // `return` is not replaced but followed by the new one.
  struct Case {
    const char* start;
    const char* expected;
  } cases[] = {
      {"https://krt.example/api/auth/mobile/start",
       "https://krt.example/api/auth/mobile/start"
       "?return=http%3A%2F%2F127.0.0.1%3A41234%2Fcallback"},
      {"https://krt.example/api/auth/mobile/start?lang=de",
       "https://krt.example/api/auth/mobile/start"
       "?lang=de&return=http%3A%2F%2F127.0.0.1%3A41234%2Fcallback"},
      {"https://krt.example/api/auth/mobile/start#section",
       "https://krt.example/api/auth/mobile/start"
       "?return=http%3A%2F%2F127.0.0.1%3A41234%2Fcallback#section"},
      {"https://krt.example/api/auth/mobile/start?a=1&b=%20#x",
       "https://krt.example/api/auth/mobile/start"
       "?a=1&b=%20&return=http%3A%2F%2F127.0.0.1%3A41234%2Fcallback#x"},
      {"https://krt.example/api/auth/mobile/start?",
       "https://krt.example/api/auth/mobile/start"
       "?return=http%3A%2F%2F127.0.0.1%3A41234%2Fcallback"},
      {"http://localhost:3000/api/auth/mobile/start?return=old",
       "http://localhost:3000/api/auth/mobile/start"
       "?return=old&return=http%3A%2F%2F127.0.0.1%3A41234%2Fcallback"},
  };
  for (const auto& test : cases) {
    auto start = base::parse_url(test.start);
    ASSERT_TRUE(start.has_value()) << test.start;
    EXPECT_EQ(with_return_parameter(*start, 41234), test.expected) << test.start;
  }
}

TEST(WithReturnParameter, WritesPortInDecimal) {
  const auto start = base::parse_url("https://krt.example/api/auth/mobile/start");
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(with_return_parameter(*start, 65535),
            "https://krt.example/api/auth/mobile/start"
            "?return=http%3A%2F%2F127.0.0.1%3A65535%2Fcallback");
  // 80 is the default port of http, which URL writers commonly leave out; here it must still
  // appear.
  EXPECT_EQ(with_return_parameter(*start, 80),
            "https://krt.example/api/auth/mobile/start"
            "?return=http%3A%2F%2F127.0.0.1%3A80%2Fcallback");
}

shell::CommandCall call_with_start(std::string start) {
  shell::CommandCall call;
  call.command = "sign_in_in_browser";
  call.args = {{"start", std::move(start)}};
  // The label decides which window the user activation is asked for, so it has to agree with the
  // activation_call the tests expect.
  call.window_label = "main";
  call.origin = "https://krt.example";
  return call;
}

// The return address in the URL the browser was asked to open.
std::optional<std::string> return_address_of(std::string_view opened) {
  const auto url = base::parse_url(opened);
  if (!url || !url->query) {
    return std::nullopt;
  }
  // The last `return` wins, in keeping with with_return_parameter, which appends its own after any
  // that the start address already has.
  std::optional<std::string> found;
  for (const auto& [name, value] : base::parse_form_urlencoded(*url->query)) {
    if (name == "return") {
      found = value;
    }
  }
  return found;
}

std::uint16_t port_of(std::string_view return_address) {
  const auto url = base::parse_url(return_address);
  // 0 stands for an address that does not parse or names no port. No listener can have that port,
  // so a test can check for it.
  return url && url->port ? *url->port : 0;
}

std::string request_for(std::uint16_t port, std::string_view query) {
  return "GET /callback?" + std::string(query) +
         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// Detached callback servers keep the shell they were given, so the command tests share one
// that outlives them all.
class SignInInBrowser : public ::testing::Test {
 protected:
  static RecordingShell& shell() {
    // Created once and never deleted, so no destructor runs at exit while a detached server may
    // still use the shell.
    static RecordingShell* const instance = new RecordingShell();
    return *instance;
  }

  // The shell is shared, so calls recorded by an earlier test would upset the counts and positions
  // checked in the next.
  void SetUp() override { shell().clear(); }
  // Leaves no server of this test waiting for the next one's connections.
  void TearDown() override { sign_in_generation.fetch_add(1); }

  // The URL of the only "open" request, or empty.
  std::string opened_url() const {
    std::string url;
    int opens = 0;
    for (const auto& call : shell().calls()) {
      if (call.operation == "open") {
        url = call.detail;
        ++opens;
      }
    }
    // ASSERT_EQ works only in functions that return void, so this check reports a wrong count and
    // carries on. With several opens, the last URL is returned.
    EXPECT_EQ(opens, 1);
    return url;
  }

  // As a member it lasts through the test body and TearDown, so the tests can look for the English
  // page titles on any machine.
  krt::testing::ScopedEnv m_env{{"LANGUAGE", std::nullopt},
                                {"LC_ALL", std::nullopt},
                                {"LC_MESSAGES", std::nullopt},
                                {"LANG", "en_US.UTF-8"}};
};

TEST_F(SignInInBrowser, OpensStartWithReturnAddressAndServesItsCallback) {
  // The counter goes on from test to test, so only its change can be checked, not its value.
  const std::uint64_t before = sign_in_generation.load();

  const auto result =
      sign_in_in_browser(shell(), call_with_start("http://localhost:3000/api/auth/mobile/start"));

  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, base::OrderedJson(nullptr));
  EXPECT_EQ(sign_in_generation.load(), before + 1);
  const std::string opened = opened_url();
  const auto return_address = return_address_of(opened);
  ASSERT_TRUE(return_address.has_value()) << opened;
  const std::uint16_t port = port_of(*return_address);
  ASSERT_NE(port, 0);
  EXPECT_EQ(*return_address, "http://127.0.0.1:" + std::to_string(port) + "/callback");
  // The same port must appear in the encoded form as well: the colons and slashes of the return
  // address are escaped inside the query.
  EXPECT_EQ(opened, "http://localhost:3000/api/auth/mobile/start?return=http%3A%2F%2F127.0.0.1%3A" +
                        std::to_string(port) + "%2Fcallback");

  const std::string answer = testing::exchange(port, request_for(port, "to=auth&token=secret"));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_NE(answer.find("<title>Back to KRT</title>"), std::string::npos) << answer;
  // The answer reaches the client before the event is emitted. The event is the last call, so once
  // it is there the list is complete.
  ASSERT_TRUE(shell().wait_for_event(std::chrono::seconds(30)));
  const auto calls = shell().calls();
  // Stops the test before the indexing below could run past the end of a shorter list.
  ASSERT_EQ(calls.size(), 5u);
  // The shell is asked about the user's activation before the browser is opened.
  EXPECT_EQ(calls[0], activation_call("main", shell::ActivationUse::SignIn));
  EXPECT_EQ(calls[1].operation, "open");
  EXPECT_EQ(calls[2], window_call("unminimize", "main"));
  EXPECT_EQ(calls[3], window_call("show_and_focus", "main"));
  EXPECT_EQ(calls[4], event_call("main", "browser-sign-in",
                                 {{"to", "auth"}, {"token", "secret"}, {"error", nullptr}}));
}

TEST_F(SignInInBrowser, RefusesBadStartWithoutOpeningOrSupersedingAnything) {
  const char* bad_starts[] = {
      "http://127.0.0.2/api/auth/mobile/start",
      "https://krt.example/api/auth/mobile/start/",
      "https://krt.example/API/auth/mobile/start",
      "/api/auth/mobile/start",
  };
  for (const char* start : bad_starts) {
    const std::uint64_t before = sign_in_generation.load();
    const auto result = sign_in_in_browser(shell(), call_with_start(start));
    ASSERT_FALSE(result.has_value()) << start;
    EXPECT_EQ(result.error(), "invalid start") << start;
    // The unchanged counter shows that the address is checked before a new number is taken, so a
    // bad call cannot end a sign-in that is still waiting.
    EXPECT_EQ(sign_in_generation.load(), before) << start;
  }
  // Not even the activation was asked for, so a bad address does not use up the user's click.
  EXPECT_TRUE(shell().calls().empty());
}

TEST_F(SignInInBrowser, OpenerFailureIsAnsweredButCallbackIsStillServed) {
  // The opener fails, but the shell still records the URL it was given, and the test reads the
  // callback port from there.
  shell().set_open_result(std::unexpected(std::string("no handler for https")));

  const auto result =
      sign_in_in_browser(shell(), call_with_start("https://krt.example/api/auth/mobile/start"));

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "no handler for https");
  const auto return_address = return_address_of(opened_url());
  ASSERT_TRUE(return_address.has_value());
  const std::uint16_t port = port_of(*return_address);
  // The server keeps waiting although the command reported an error, so a callback to the address
  // that was handed out still reaches the window.
  const std::string answer = testing::exchange(port, request_for(port, "to=open&error=denied"));
  EXPECT_NE(answer.find("<title>Not signed in</title>"), std::string::npos) << answer;
  ASSERT_TRUE(shell().wait_for_event(std::chrono::seconds(30)));
  EXPECT_EQ(shell().calls().back(),
            event_call("main", "browser-sign-in",
                       {{"to", "open"}, {"token", nullptr}, {"error", "denied"}}));
}

TEST_F(SignInInBrowser, SecondSignInClosesFirstPortAndKeepsItsOwn) {
  const auto first =
      sign_in_in_browser(shell(), call_with_start("https://krt.example/api/auth/mobile/start"));
  const auto second =
      sign_in_in_browser(shell(), call_with_start("https://krt.example/api/auth/mobile/start"));
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  std::vector<std::uint16_t> ports;
  for (const auto& call : shell().calls_of("open")) {
    ports.push_back(port_of(return_address_of(call.detail).value_or("")));
  }
  ASSERT_EQ(ports.size(), 2u);
  // The first listener may still be open when the second is made, and the rest of the test relies
  // on telling the two ports apart.
  ASSERT_NE(ports[0], ports[1]);

  // The first server notices the newer sign-in at its next wake-up; until then a probe that
  // connects and leaves at once is answered and changes nothing.
  bool first_closed = false;
  // At most 500 attempts with pauses of 20 ms, so about ten seconds of waiting before the test
  // gives up.
  for (int attempt = 0; attempt < 500 && !first_closed; ++attempt) {
    first_closed = testing::connection_refused(ports[0]);
    if (!first_closed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_TRUE(first_closed);

  // The second server must have survived both the end of the first and the probes sent to the
  // first port.
  const std::string answer = testing::exchange(ports[1], request_for(ports[1], "to=auth"));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  ASSERT_TRUE(shell().wait_for_event(std::chrono::seconds(30)));
}

TEST_F(SignInInBrowser, StartsOnlyWhenTheShellAllowsTheCallingWindowToOpenTheBrowser) {
  struct {
    std::string_view name;
    bool allowed;
    std::string_view error;  // empty: started
  } cases[] = {
      {"allowed: the browser opens", true, ""},
      {"not allowed: nothing starts", false, "needs a click"},
  };
  for (const auto& c : cases) {
    // Each case checks the first call and the number of opens, so it has to begin with an empty
    // record.
    shell().clear();
    shell().set_user_activation(c.allowed);
    const std::uint64_t before = sign_in_generation.load();

    const auto result =
        sign_in_in_browser(shell(), call_with_start("https://krt.example/api/auth/mobile/start"));

    const auto opened = shell().calls_of("open");
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
      EXPECT_EQ(sign_in_generation.load(), before + 1) << c.name;
      EXPECT_EQ(opened.size(), 1u) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
      // A refused call supersedes no sign-in under way.
      EXPECT_EQ(sign_in_generation.load(), before) << c.name;
      EXPECT_TRUE(opened.empty()) << c.name;
    }
    // front() on an empty list is undefined, so the test stops here if nothing was recorded. The
    // activation must come first in both cases, allowed or not.
    ASSERT_FALSE(shell().calls().empty()) << c.name;
    EXPECT_EQ(shell().calls().front(), activation_call("main", shell::ActivationUse::SignIn))
        << c.name;
  }
}

TEST_F(SignInInBrowser, RefusedSignInLeavesTheOneUnderWayWaiting) {
  const auto first =
      sign_in_in_browser(shell(), call_with_start("https://krt.example/api/auth/mobile/start"));
  ASSERT_TRUE(first.has_value()) << first.error();
  const std::uint16_t port = port_of(return_address_of(opened_url()).value_or(""));
  ASSERT_NE(port, 0);
  // Withdrawn only now: the first sign-in needed the permission to start.
  shell().set_user_activation(false);

  const auto refused =
      sign_in_in_browser(shell(), call_with_start("https://krt.example/api/auth/mobile/start"));

  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "needs a click");
  // The request goes to the port of the first sign-in. An answer there, and the token "kept" in
  // the event, show that the refused call did not end its server.
  const std::string answer = testing::exchange(port, request_for(port, "to=auth&token=kept"));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  ASSERT_TRUE(shell().wait_for_event(std::chrono::seconds(30)));
  EXPECT_EQ(shell().calls().back(),
            event_call("main", "browser-sign-in",
                       {{"to", "auth"}, {"token", "kept"}, {"error", nullptr}}));
}

// GoogleTest does not let TEST and TEST_F share a suite name, so this test, which needs no
// fixture, has a name of its own.
TEST(SignInInBrowserCommand, DescribesCommandForBridge) {
  RecordingShell shell;
  const shell::CommandSpec command = sign_in_in_browser_command(shell);

  EXPECT_EQ(command.name, "sign_in_in_browser");
  EXPECT_EQ(command.string_args, std::vector<std::string>{"start"});
  EXPECT_EQ(command.body, shell::BodyKind::JsonObject);
  EXPECT_EQ(command.execution, shell::Execution::UiThread);
  ASSERT_TRUE(command.handler);
  // The address is refused before a server starts, so a local shell will do here. A successful
  // call would leave a detached server holding a shell that ends with the test.
  const auto result = command.handler(call_with_start("ftp://krt.example/api/auth/mobile/start"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "invalid start");
}

}  // namespace
}  // namespace krt::sign_in
