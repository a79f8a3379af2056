#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/api/shell_api.h"
#include "sign_in/socket.h"

// The small HTTP server behind the sign-in return address "http://127.0.0.1:<port>/callback".
namespace krt::sign_in {

inline constexpr std::chrono::seconds kCallbackServerLifetime{600};
inline constexpr std::chrono::seconds kReceiveTimeout{5};
// How long one wait for a connection lasts before the server looks at its deadline and at
// the sign-in generation again.
inline constexpr std::chrono::milliseconds kAcceptWait{100};
inline constexpr std::size_t kReceiveChunk = 1024;

// The window that receives the sign-in outcome.
using shell::kMainWindow;

// Times the server works with. Tests shorten them or move the clock; the program uses the
// defaults.
struct CallbackServerTiming {
  std::chrono::steady_clock::duration lifetime = kCallbackServerLifetime;
  std::chrono::steady_clock::duration receive_timeout = kReceiveTimeout;
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

// Serves `listener` (bound to 127.0.0.1, non-blocking) one connection at a time until the
// first valid callback, until the lifetime has passed, until `sign_in_generation` no longer
// equals `generation`, or until accepting fails. A valid callback is answered with the result
// page, then the main window is brought forward and receives `browser-sign-in`. Every other
// request is answered "404 Not Found" and the server waits on. The listener is closed when
// the function returns. `shell` must outlive the call. Nothing is reported or logged.
void run_callback_server(shell::Shell& shell, Socket listener, std::uint64_t generation,
                         const CallbackServerTiming& timing = {});

// Reads a request head from the blocking socket `connection`: in chunks of kReceiveChunk
// bytes until the head's CR LF CR LF has arrived, the peer stops sending, a receive fails or
// times out, or kRequestHeadLimit bytes or more are in. Returns whatever arrived.
std::string read_request_head(int connection);

}  // namespace krt::sign_in
