#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Judging the browser's request to the sign-in return address. Pure: bytes in, decision out.
namespace krt::sign_in {

// Reading a request head stops once this many bytes (or more) have arrived.
inline constexpr std::size_t kRequestHeadLimit = 8192;

// The outcome the KRT server sent back through the browser.
struct SignInResult {
  std::string to;                    // "auth" or "open"
  std::optional<std::string> token;  // absent when the query has no `token`
  std::optional<std::string> error;  // absent when the query has no `error`

  bool operator==(const SignInResult&) const = default;
};

// The sign-in outcome when `head` (the bytes read from the connection, possibly cut off) is a
// GET of "/callback" with `to` "auth" or "open"; nothing when the request is to be answered
// "404 Not Found". Only the request line is judged, plus the `Host` header: a request that
// names any host other than "127.0.0.1:" and `listener_port` is refused, so that a web page
// reaching the listener through a rebound domain name cannot hand in a forged outcome.
std::optional<SignInResult> judge_callback_request(std::string_view head,
                                                   std::uint16_t listener_port);

}  // namespace krt::sign_in
