/*
 * Implements a small blocking TCP client for 127.0.0.1. exchange() is the usual way in: connect,
 * send the request, read until the server closes.
 */
#include "sign_in/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace krt::sign_in::testing {

Socket connect_to_loopback(std::uint16_t port, int* connect_error) {
  Socket connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    // errno is copied before the socket object is destroyed, because closing it could overwrite
    // the value.
    if (connect_error != nullptr) {
      *connect_error = errno;
    }
    return Socket();
  }
  // A generous limit that only a server which never answers reaches.
  timeval timeout{30, 0};
  ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return connection;
}

bool connection_refused(std::uint16_t port) {
  int error = 0;
  const Socket connection = connect_to_loopback(port, &error);
  // Both conditions are needed: a connection that fails for another reason does not count as a
  // closed port.
  return !connection.is_open() && error == ECONNREFUSED;
}

void send_bytes(const Socket& connection, std::string_view bytes) {
  while (!bytes.empty()) {
    // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the peer into an error return instead of a SIGPIPE that would end the test
    // program.
    const ssize_t sent = ::send(connection.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

std::string receive_until_closed(const Socket& connection) {
  std::string received;
  char chunk[4096];
  for (;;) {
    const ssize_t count = ::recv(connection.get(), chunk, sizeof chunk, 0);
    // Closing, an error and the receive timeout all end here, and what has arrived so far is
    // returned.
    if (count <= 0) {
      return received;
    }
    received.append(chunk, static_cast<std::size_t>(count));
  }
}

std::string exchange(std::uint16_t port, std::string_view request) {
  const Socket connection = connect_to_loopback(port);
  if (!connection.is_open()) {
    return "(connection failed)";
  }
  send_bytes(connection, request);
  return receive_until_closed(connection);
}

}  // namespace krt::sign_in::testing
