#pragma once

#include <cstdint>

namespace krt::updates::test_support {

// Ports on 127.0.0.1 that serve nothing.

// A port that is bound but never listens: connections to it are refused.
class RefusingPort {
 public:
  RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  ~RefusingPort();
  std::uint16_t port() const { return m_port; }

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
};

// A port that listens but never takes a connection: the system completes the connection on
// its own, and then nothing is ever read from it or said on it.
class SilentPort {
 public:
  SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  ~SilentPort();
  std::uint16_t port() const { return m_port; }

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
};

}  // namespace krt::updates::test_support
