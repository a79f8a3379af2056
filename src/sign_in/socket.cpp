#include "sign_in/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace krt::sign_in {

namespace {

// Enough for a browser that opens a few connections at once; the server serves them in turn.
constexpr int kListenBacklog = 128;

}  // namespace

std::expected<std::uint16_t, std::string> bound_port(int socket_fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(base::error_text_without_path(errno));
  }
  return ntohs(address.sin_port);
}

std::expected<LoopbackListener, std::string> open_loopback_listener() {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.is_open()) {
    return std::unexpected(base::error_text_without_path(errno));
  }
  // Only the loopback interface: nothing on the network may reach the sign-in callback.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), kListenBacklog) != 0) {
    return std::unexpected(base::error_text_without_path(errno));
  }
  const auto port = bound_port(socket.get());
  if (!port) {
    return std::unexpected(port.error());
  }
  const int flags = ::fcntl(socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(base::error_text_without_path(errno));
  }
  return LoopbackListener{std::move(socket), *port};
}

}  // namespace krt::sign_in
