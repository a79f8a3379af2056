/*
 * Runs the callback server on real loopback sockets and checks the bytes it answers, the calls it
 * makes on the shell and the moment its port closes. RunningServer opens a listener, takes a new
 * number from the shared sign_in_generation and runs the server on a thread, while the test plays
 * the browser. A server ends after one valid callback, when a newer number is taken, or when its
 * lifetime is over. Because the counter is shared by the whole process, starting one server also
 * outdates those before it. The last tests call read_request_head directly on socket pairs.
 */
#include "sign_in/callback_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <thread>

#include "sign_in/callback_response.h"
#include "sign_in/loopback_client.h"
#include "sign_in/sign_in_generation.h"
#include "support/recording_shell.h"
#include "support/scoped_env.h"

namespace krt::sign_in {
namespace {

using krt::testing::event_call;
using krt::testing::RecordingShell;
using krt::testing::ShellCall;
using krt::testing::window_call;

// Answers are compared byte for byte, so the order of the headers and the empty body are part of
// what is expected.
const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"
    "Content-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";

// The 419 is the byte count of the body that follows, so a change to the page text has to change
// both.
const std::string kEnglishBackResponse =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 419\r\n"
    "Cache-Control: no-store\r\nConnection: close\r\n\r\n"
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Back to KRT</title>"
    "<meta name=\"viewport\" content=\"width=device-width\"></head><body style=\"font:15px "
    "system-ui,sans-serif;display:grid;place-items:center;height:100vh;margin:0;color:#1f2937\">"
    "<main style=\"max-width:28rem;text-align:center\"><h1 style=\"font-size:20px\">Back to "
    "KRT</h1><p>You can close this window and carry on in the KRT app.</p></main></body></html>";

// The environment of an English desktop, so that pages come out in English whatever the
// machine running the tests is set to.
krt::testing::ScopedEnv english_environment() {
  // LANGUAGE, LC_ALL and LC_MESSAGES take precedence over LANG in the usual locale lookup, so
  // setting LANG alone would not settle the language.
  return {{"LANGUAGE", std::nullopt},
          {"LC_ALL", std::nullopt},
          {"LC_MESSAGES", std::nullopt},
          {"LANG", "en_US.UTF-8"}};
}

// The Host line has to name the server's own address and port: a request with another host name is
// among the refused ones below.
std::string request_for(std::uint16_t port, std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUser-Agent: test\r\n\r\n";
}

// A callback server on a real listener, run on a thread of the test so that the test can
// wait for it to end.
class RunningServer {
 public:
  RunningServer(RecordingShell& shell, CallbackServerTiming timing = {}) {
    auto listener = open_loopback_listener();
    EXPECT_TRUE(listener.has_value()) << listener.error();
    m_port = listener->port;
    // fetch_add returns the old value, so the added 1 gives the number just stored: with the
    // counter at 4 it becomes 5, and the server runs as number 5.
    m_generation = sign_in_generation.fetch_add(1) + 1;
    // std::thread copies its arguments, hence the std::ref. The server works on the test's own
    // shell, so a test must declare the shell before the server for it to be destroyed later.
    m_thread = std::thread(run_callback_server, std::ref(shell), std::move(listener->socket),
                           m_generation, std::move(timing));
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;
  ~RunningServer() {
    // After wait_until_ended there is nothing left to join. Otherwise, as when a test leaves
    // early, a newer number is taken first so that the waiting server stops. Without it the join
    // could last for the server's whole lifetime, and destroying a thread that was not joined
    // would end the process.
    if (m_thread.joinable()) {
      sign_in_generation.fetch_add(1);
      m_thread.join();
    }
  }

  std::uint16_t port() const { return m_port; }
  // Waits until the server has ended by its own rules.
  void wait_until_ended() { m_thread.join(); }

 private:
  std::uint16_t m_port = 0;
  std::uint64_t m_generation = 0;
  std::thread m_thread;
};

// The calls are compared as a list, so their order counts: the window comes forward before the
// event is emitted.
std::vector<ShellCall> delivery_calls(base::OrderedJson payload) {
  return {
      window_call("unminimize", "main"),
      window_call("show_and_focus", "main"),
      event_call("main", "browser-sign-in", std::move(payload)),
  };
}

TEST(CallbackServer, ValidCallbackIsAnsweredThenWindowBroughtForwardAndEventEmitted) {
  const auto env = english_environment();
  RecordingShell shell;
  RunningServer server(shell);

  // The token is form-decoded: in a+b%2Bc the plus becomes a space and %2B a plus, which gives "a
  // b+c" in the event.
  EXPECT_EQ(testing::exchange(server.port(),
                              request_for(server.port(), "/callback?to=auth&token=a+b%2Bc")),
            kEnglishBackResponse);
  // The answer goes out before the window work is done, so the recorded calls are complete only
  // once the server thread has ended.
  server.wait_until_ended();

  EXPECT_EQ(shell.calls(),
            delivery_calls({{"to", "auth"}, {"token", "a b+c"}, {"error", nullptr}}));
  EXPECT_TRUE(testing::connection_refused(server.port()));
}

TEST(CallbackServer, FailureCallbackGetsGermanFailurePageUnderGermanLocale) {
  const krt::testing::ScopedEnv env{{"LANGUAGE", std::nullopt},
                                    {"LC_ALL", std::nullopt},
                                    {"LC_MESSAGES", std::nullopt},
                                    {"LANG", "de_DE.UTF-8"}};
  RecordingShell shell;
  RunningServer server(shell);

  const std::string answer = testing::exchange(
      server.port(), request_for(server.port(), "/callback?to=open&error=denied"));
  server.wait_until_ended();

  // This expectation is built with the same page functions the server code offers, so the next
  // check pins a German phrase written out here.
  EXPECT_EQ(answer, http_response("200 OK", result_page(base::Language::German, true)));
  EXPECT_NE(answer.find("<h1 style=\"font-size:20px\">Nicht angemeldet</h1>"), std::string::npos);
  EXPECT_EQ(shell.calls(),
            delivery_calls({{"to", "open"}, {"token", nullptr}, {"error", "denied"}}));
}

TEST(CallbackServer, RefusedRequestsGetEmptyNotFoundAndServerKeepsWaiting) {
  const auto env = english_environment();
  RecordingShell shell;
  RunningServer server(shell);
  const std::uint16_t port = server.port();
  const std::string host = "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";

  // The first seven each depart from a good request in one respect: the case of the value, a
  // trailing slash, the method, its case, a doubled space, a missing `to`, a foreign host. The
  // last is no HTTP at all.
  const std::string refused[] = {
      "GET /callback?to=AUTH HTTP/1.1" + host,
      "GET /callback/?to=auth HTTP/1.1" + host,
      "POST /callback?to=auth HTTP/1.1" + host,
      "get /callback?to=auth HTTP/1.1" + host,
      "GET  /callback?to=auth HTTP/1.1" + host,
      "GET /callback?token=t HTTP/1.1" + host,
      "GET /callback?to=auth HTTP/1.1\r\nHost: rebind.example:" + std::to_string(port) + "\r\n\r\n",
      "not http at all\r\n\r\n",
  };
  for (const auto& request : refused) {
    EXPECT_EQ(testing::exchange(port, request), kNotFound) << request;
  }
  EXPECT_TRUE(shell.calls().empty());

  // The good request on the same port proves that none of the refusals ended the server. It
  // carries no token, so the event has null there.
  EXPECT_EQ(testing::exchange(port, request_for(port, "/callback?to=auth")), kEnglishBackResponse);
  server.wait_until_ended();
  EXPECT_EQ(shell.calls(),
            delivery_calls({{"to", "auth"}, {"token", nullptr}, {"error", nullptr}}));
}

TEST(CallbackServer, SilentClientGetsNotFoundAfterReceiveTimeoutAndServerKeepsWaiting) {
  const auto env = english_environment();
  RecordingShell shell;
  CallbackServerTiming timing;
  // The client sends nothing, so only this limit can end the reading. It is short to keep the test
  // quick.
  timing.receive_timeout = std::chrono::milliseconds(200);
  RunningServer server(shell, timing);

  const Socket silent = testing::connect_to_loopback(server.port());
  ASSERT_TRUE(silent.is_open());
  EXPECT_EQ(testing::receive_until_closed(silent), kNotFound);

  EXPECT_EQ(testing::exchange(server.port(), request_for(server.port(), "/callback?to=auth")),
            kEnglishBackResponse);
  server.wait_until_ended();
}

TEST(CallbackServer, HeadReachingLimitIsAnsweredWithoutWaitingForItsEnd) {
  const auto env = english_environment();
  RecordingShell shell;
  CallbackServerTiming timing;
  // Far longer than the client waits: only the size limit can end the reading in time.
  timing.receive_timeout = std::chrono::seconds(300);
  RunningServer server(shell, timing);

  std::string head =
      "GET /callback?to=auth&token=t HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
      "\r\nX-Padding: ";
  // Fills the head to exactly the limit without the blank line that would end it. If the part
  // before the padding had 100 bytes, the limit of 8192 would leave room for 8092 letters.
  head += std::string(kRequestHeadLimit - head.size(), 'a');
  const Socket client = testing::connect_to_loopback(server.port());
  ASSERT_TRUE(client.is_open());
  testing::send_bytes(client, head);

  // The cut-off head is not refused: its request line and Host are complete, and that is enough to
  // serve the callback.
  EXPECT_EQ(testing::receive_until_closed(client), kEnglishBackResponse);
  server.wait_until_ended();
  EXPECT_EQ(shell.calls(), delivery_calls({{"to", "auth"}, {"token", "t"}, {"error", nullptr}}));
}

TEST(CallbackServer, NewerGenerationStopsIdleServerAndClosesItsPort) {
  RecordingShell shell;
  RunningServer server(shell);
  // The server is demonstrably waiting before the newer sign-in arrives.
  EXPECT_EQ(testing::exchange(server.port(), "GET /other HTTP/1.1\r\n\r\n"), kNotFound);

  // The server's number is now out of date. No connection follows, so the server has to notice
  // this while idle.
  sign_in_generation.fetch_add(1);
  server.wait_until_ended();

  EXPECT_TRUE(testing::connection_refused(server.port()));
  EXPECT_TRUE(shell.calls().empty());
}

TEST(CallbackServer, DeadlineEndsWaitingServer) {
  RecordingShell shell;
  // The server thread reads this through the clock while the test changes it, hence the atomic. It
  // is declared before the server so that it outlives the thread.
  std::atomic<std::chrono::steady_clock::duration> elapsed{std::chrono::seconds(0)};
  const auto start = std::chrono::steady_clock::now();
  CallbackServerTiming timing;
  timing.now = [&elapsed, start] { return start + elapsed.load(); };
  RunningServer server(shell, timing);
  // Once it has answered, the server has taken its start time from the injected clock.
  EXPECT_EQ(testing::exchange(server.port(), "GET /other HTTP/1.1\r\n\r\n"), kNotFound);

  // One second short of the lifetime the server still answers.
  elapsed = kCallbackServerLifetime - std::chrono::seconds(1);
  EXPECT_EQ(testing::exchange(server.port(), "GET /other HTTP/1.1\r\n\r\n"), kNotFound);

  // Reaching the lifetime exactly is enough to end the server; it need not be exceeded.
  elapsed = kCallbackServerLifetime;
  server.wait_until_ended();

  EXPECT_TRUE(testing::connection_refused(server.port()));
  EXPECT_TRUE(shell.calls().empty());
}

TEST(CallbackServer, ExpiredServerDoesNotServeConnectionWaitingInQueue) {
  RecordingShell shell;
  auto listener = open_loopback_listener();
  ASSERT_TRUE(listener.has_value()) << listener.error();
  const std::uint16_t port = listener->port;
  // The system completes the connection into the listen queue before the server runs.
  const Socket client = testing::connect_to_loopback(port);
  ASSERT_TRUE(client.is_open());
  testing::send_bytes(client, request_for(port, "/callback?to=auth&token=late"));

  CallbackServerTiming timing;
  // With no lifetime at all, the server has expired by its first look at the clock.
  timing.lifetime = std::chrono::seconds(0);
  // Called on the test's own thread, so the server has ended when the call returns and no join is
  // needed.
  run_callback_server(shell, std::move(listener->socket), sign_in_generation.fetch_add(1) + 1,
                      timing);

  // Not even a 404 comes back: the queued connection is closed without an answer.
  EXPECT_EQ(testing::receive_until_closed(client), "");
  EXPECT_TRUE(shell.calls().empty());
  EXPECT_TRUE(testing::connection_refused(port));
}

TEST(CallbackServer, WithoutMainWindowCallbackIsAnsweredButNothingIsEmitted) {
  const auto env = english_environment();
  RecordingShell shell;
  shell.set_windows({"other"});
  RunningServer server(shell);

  EXPECT_EQ(testing::exchange(server.port(), request_for(server.port(), "/callback?to=auth")),
            kEnglishBackResponse);
  server.wait_until_ended();

  // The list is empty, so the server did not try to bring a missing window forward either.
  EXPECT_TRUE(shell.calls().empty());
  EXPECT_TRUE(testing::connection_refused(server.port()));
}

// A connected pair of real local sockets. With SOCK_SEQPACKET every write arrives as a receive
// of its own, which shows exactly how many receives the reader made. The reader's receive
// limit is reached only by a reader that waits when it should have stopped.
struct SocketPair {
  Socket reader;
  Socket writer;
};

SocketPair socket_pair(int type) {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds), 0);
  timeval timeout{30, 0};
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // The first descriptor carries the receive limit, so it has to become the reader.
  return {Socket(fds[0]), Socket(fds[1])};
}

TEST(ReadRequestHead, StopsAtFirstReceiveReachingLimit) {
  SocketPair pair = socket_pair(SOCK_SEQPACKET);
  const std::string piece(1000, 'x');
  // Twelve pieces are more than the reader may take. Eight make 8000 bytes, still below the limit,
  // and the ninth is kept whole, so a result can exceed the limit by part of one receive.
  for (int i = 0; i < 12; ++i) {
    testing::send_bytes(pair.writer, piece);
  }

  // Nine receives of 1000 bytes are the first to reach 8192.
  EXPECT_EQ(read_request_head(pair.reader.get()), std::string(9000, 'x'));
}

TEST(ReadRequestHead, StopsAtEndOfHeadWithoutReceivingMore) {
  SocketPair pair = socket_pair(SOCK_SEQPACKET);
  // The blank line is split over two receives, so its four bytes are found only by a search across
  // the joined data, not within one piece.
  testing::send_bytes(pair.writer, "GET / HTTP/1.1\r\nHost: x\r\n");
  testing::send_bytes(pair.writer, "\r\n");
  testing::send_bytes(pair.writer, "body that is never read");

  EXPECT_EQ(read_request_head(pair.reader.get()), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
}

TEST(ReadRequestHead, ReturnsWhatArrivedWhenPeerStopsSending) {
  // On a stream socket the end of sending reaches the reader as a receive of zero bytes. What
  // arrived until then is returned as it is, although the head is incomplete.
  SocketPair pair = socket_pair(SOCK_STREAM);
  testing::send_bytes(pair.writer, "GET /callback?to=open HTTP/1.1\r\n");
  ::shutdown(pair.writer.get(), SHUT_WR);

  EXPECT_EQ(read_request_head(pair.reader.get()), "GET /callback?to=open HTTP/1.1\r\n");
}

}  // namespace
}  // namespace krt::sign_in
