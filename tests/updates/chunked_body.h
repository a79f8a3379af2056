#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace krt::updates::test_support {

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
