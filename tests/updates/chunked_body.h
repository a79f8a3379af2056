#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace krt::updates::test_support {

inline constexpr std::size_t kKiB = 1024;
inline constexpr std::size_t kMiB = 1024 * kKiB;

// Bytes in which no two nearby pieces are alike, so a piece lost, doubled or moved shows.
inline std::string patterned_body(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    body[i] = static_cast<char>((i * 131 + i / 251 + i / 65521) & 0xFFU);
  }
  return body;
}

// `body` in the chunked transfer coding, in pieces of `piece` bytes: what a server that does
// not announce a length sends. The canned-answer server sends it as it is, with the header
// "Transfer-Encoding: chunked" among the answer's headers.
inline std::string chunked(std::string_view body, std::size_t piece) {
  std::string coded;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::string_view part = body.substr(at, piece);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    coded += size;
    coded += part;
    coded += "\r\n";
  }
  return coded + "0\r\n\r\n";
}

}  // namespace krt::updates::test_support
