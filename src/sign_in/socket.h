#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "base/file_system.h"

// Owning handles for the loopback sockets of the browser sign-in.
namespace krt::sign_in {

// Owns a socket descriptor and closes it when it goes away. Move-only, so exactly one owner
// (the command, then the server thread) is responsible for closing it.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : m_fd(fd) {}

  int get() const { return m_fd.get(); }
  bool is_open() const { return m_fd.valid(); }
  int release() { return m_fd.release(); }

 private:
  base::UniqueFd m_fd;
};

// A TCP listener on 127.0.0.1 at a port the system chose, in non-blocking mode.
struct LoopbackListener {
  Socket socket;
  std::uint16_t port = 0;
};

// Binds a new listener to 127.0.0.1 port 0 and reads back its port. The error is the system's
// message for the step that failed; a half-made listener is closed.
std::expected<LoopbackListener, std::string> open_loopback_listener();

// The local port `socket_fd` is bound to.
std::expected<std::uint16_t, std::string> bound_port(int socket_fd);

}  // namespace krt::sign_in
