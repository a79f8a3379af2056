#include "sign_in/callback_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <exception>
#include <optional>

#include "sign_in/callback_request.h"
#include "sign_in/callback_response.h"
#include "sign_in/sign_in_generation.h"

namespace krt::sign_in {

namespace {

enum class AcceptOutcome { Connection, NothingWaiting, Failed };

struct Accepted {
  AcceptOutcome outcome;
  Socket connection;
};

// Errors that Linux reports from accept for a connection that failed before it was taken;
// the listener itself is fine, so they count as "nothing waiting" (see accept(2)).
bool is_transient_accept_error(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ECONNABORTED:
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Waits up to kAcceptWait for a connection and takes it. Waiting in poll rather than sleeping
// serves a callback the moment it arrives while still waking every 100 ms to look at the
// deadline and the generation.
Accepted accept_next(int listener) {
  pollfd waiting{listener, POLLIN, 0};
  const int ready = ::poll(&waiting, 1, static_cast<int>(kAcceptWait.count()));
  if (ready == 0 || (ready < 0 && errno == EINTR)) {
    return {AcceptOutcome::NothingWaiting, Socket()};
  }
  if (ready < 0) {
    return {AcceptOutcome::Failed, Socket()};
  }
  for (;;) {
    Socket connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.is_open()) {
      return {AcceptOutcome::Connection, std::move(connection)};
    }
    if (errno == EINTR) {
      continue;
    }
    return {
        is_transient_accept_error(errno) ? AcceptOutcome::NothingWaiting : AcceptOutcome::Failed,
        Socket()};
  }
}

// Blocking reads with a receive timeout, so that a silent client holds the server for one
// timeout per receive at most. Failures leave the socket as it is; reading copes either way.
void prepare_connection(int connection, std::chrono::steady_clock::duration receive_timeout) {
  const int flags = ::fcntl(connection, F_GETFL);
  if (flags >= 0) {
    ::fcntl(connection, F_SETFL, flags & ~O_NONBLOCK);
  }
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(receive_timeout);
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(micros.count() / 1'000'000);
  timeout.tv_usec = static_cast<suseconds_t>(micros.count() % 1'000'000);
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// Sends the whole answer. A browser that went away must not end the program, hence
// MSG_NOSIGNAL; the failure itself is of no interest.
void send_all(int connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

std::optional<SignInResult> serve_connection(Socket connection, std::uint16_t listener_port,
                                             const CallbackServerTiming& timing) {
  prepare_connection(connection.get(), timing.receive_timeout);
  const std::string head = read_request_head(connection.get());
  auto outcome = judge_callback_request(head, listener_port);
  send_all(connection.get(), callback_answer(outcome));
  return outcome;
}

void deliver(shell::Shell& shell, const SignInResult& result) {
  if (!shell.has_window(kMainWindow)) {
    return;
  }
  shell.unminimize(kMainWindow);
  shell.show_and_focus(kMainWindow);
  shell.emit_event(kMainWindow, kSignInEvent, sign_in_event_payload(result));
}

void serve_until_done(shell::Shell& shell, const Socket& listener, std::uint64_t generation,
                      const CallbackServerTiming& timing) {
  const auto deadline = timing.now() + timing.lifetime;
  // Without a readable port every request naming a host is refused, which only errs on the
  // safe side.
  const std::uint16_t port = bound_port(listener.get()).value_or(0);
  for (;;) {
    if (timing.now() >= deadline || sign_in_generation.load() != generation) {
      return;
    }
    Accepted accepted = accept_next(listener.get());
    if (accepted.outcome == AcceptOutcome::Failed) {
      return;
    }
    if (accepted.outcome == AcceptOutcome::NothingWaiting) {
      continue;
    }
    if (auto result = serve_connection(std::move(accepted.connection), port, timing)) {
      deliver(shell, *result);
      return;
    }
  }
}

}  // namespace

std::string read_request_head(int connection) {
  std::string head;
  char chunk[kReceiveChunk];
  for (;;) {
    if (head.size() >= 4 && head.find("\r\n\r\n") != std::string::npos) {
      return head;
    }
    const ssize_t received = ::recv(connection, chunk, sizeof chunk, 0);
    if (received < 0 && errno == EINTR) {
      continue;
    }
    if (received <= 0) {
      return head;
    }
    head.append(chunk, static_cast<std::size_t>(received));
    if (head.size() >= kRequestHeadLimit) {
      return head;
    }
  }
}

void run_callback_server(shell::Shell& shell, Socket listener, std::uint64_t generation,
                         const CallbackServerTiming& timing) {
  // The server runs on a detached thread, where an escaping exception would end the whole
  // program; like all background work its failures are simply dropped.
  try {
    serve_until_done(shell, listener, generation, timing);
  } catch (const std::exception&) {
  }
}

}  // namespace krt::sign_in
