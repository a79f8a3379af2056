#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace krt::updates::test_support {

// The canned-answer server of tools/feed_server.py: HTTPS with a throw-away test
// certificate authority, and plain HTTP, both on 127.0.0.1. It runs while the object lives.
class FeedServer {
 public:
  FeedServer();
  // The same server presenting `certificate` (PEM, which may hold a chain, the server's own
  // first) with its `key` instead of a certificate of the test authority. It has no ca_file().
  FeedServer(const std::filesystem::path& certificate, const std::filesystem::path& key);
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;
  ~FeedServer();

  // "https://127.0.0.1:PORT" and "http://127.0.0.1:PORT".
  std::string https_origin() const;
  std::string http_origin() const;
  std::uint16_t https_port() const { return m_https_port; }
  std::uint16_t http_port() const { return m_http_port; }
  // The certificate of the test authority, for SSL_CERT_FILE.
  std::filesystem::path ca_file() const { return m_directory / "ca.pem"; }
  const std::filesystem::path& directory() const { return m_directory.path(); }

  // Replaces the answers: an object from request path to answer (see feed_server.py).
  void set_routes(const nlohmann::json& routes) const;
  // How many body bytes the server managed to send for the streamed answer at `path` (see
  // feed_server.py), once it has finished sending or the client has gone away.
  std::uint64_t bytes_sent(std::string_view path) const;
  // Every request received so far, oldest first.
  std::vector<nlohmann::json> requests() const;
  void forget_requests() const;

 private:
  void start(const std::filesystem::path& certificate, const std::filesystem::path& key);

  krt::testing::TempDir m_directory;
  pid_t m_pid = -1;
  std::uint16_t m_https_port = 0;
  std::uint16_t m_http_port = 0;
};

}  // namespace krt::updates::test_support
