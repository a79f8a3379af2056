#pragma once

#include <cstdint>

namespace krt::updates::test_support {

// A port on 127.0.0.1 that is bound but never listens: connections to it are refused.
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

}  // namespace krt::updates::test_support
