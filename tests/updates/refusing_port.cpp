/*
 * Gives tests loopback ports on which a client gets no answer: one class only binds its port, the
 * other also listens on it. Both constructors take socket and port from the same helper, and the
 * object owns the socket until its destructor closes it.
 */
#include "refusing_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <tuple>
#include <utility>

namespace krt::updates::test_support {

namespace {

// Binds a new socket to a port of the system's choice on 127.0.0.1; gives the socket and the
// port.
std::pair<int, std::uint16_t> bind_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address asks for port 0, so the system chooses one; getsockname then writes the
  // chosen port back.
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) {
      ::close(fd);
    }
    throw std::runtime_error("cannot bind a port on 127.0.0.1");
  }
  return {fd, ntohs(address.sin_port)};
}

}  // namespace

RefusingPort::RefusingPort() {
  std::tie(m_fd, m_port) = bind_loopback_port();
}

RefusingPort::~RefusingPort() {
  ::close(m_fd);
}

SilentPort::SilentPort() {
  std::tie(m_fd, m_port) = bind_loopback_port();
  // A throwing constructor runs no destructor, so the socket is closed here.
  if (::listen(m_fd, 16) != 0) {
    ::close(m_fd);
    throw std::runtime_error("cannot listen on a port of 127.0.0.1");
  }
}

SilentPort::~SilentPort() {
  ::close(m_fd);
}

}  // namespace krt::updates::test_support
