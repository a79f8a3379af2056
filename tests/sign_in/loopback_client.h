#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sign_in/socket.h"

// A plain socket client for talking to the callback server the way a browser would.
namespace krt::sign_in::testing {

// Connects to 127.0.0.1:`port`; the socket is not open when the connection failed.
// `connect_error` receives errno then.
Socket connect_to_loopback(std::uint16_t port, int* connect_error = nullptr);

// Whether a connection attempt to 127.0.0.1:`port` is refused by the system.
bool connection_refused(std::uint16_t port);

// Sends `bytes` in full on `connection`.
void send_bytes(const Socket& connection, std::string_view bytes);

// Receives until the server closes the connection (or 30 seconds pass without data, which
// only a faulty server causes) and returns all bytes.
std::string receive_until_closed(const Socket& connection);

// Connects, sends `request` and returns the whole answer.
std::string exchange(std::uint16_t port, std::string_view request);

}  // namespace krt::sign_in::testing
