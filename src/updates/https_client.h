#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "build_config.h"
#include "updates/minisign.h"

// The updater's HTTPS requests, and the update file received into memory and hashed as it
// arrives.
//
// One HTTPS GET request through libcurl, the way the updater makes its requests: TLS verified
// against the system's certificate authorities (or SSL_CERT_FILE / SSL_CERT_DIR when set), the
// proxy environment variables honoured and, without them, the desktop's proxy settings (as the
// web view takes them), redirects followed but only to "https" addresses, and
// time limits that no honest server comes near. Every call uses a fresh connection.
namespace krt::updates {

// How long a request may take. A server that sends a few bytes a minute, or nothing at all,
// would otherwise hold the update task for the rest of the run.
struct TransferLimits {
  // Setting up the connection: the name lookup, TCP and the TLS handshake.
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  // The request ends once fewer than `low_speed_bytes` bytes a second have arrived for
  // `low_speed_time` on end; the wait for the answer counts as well.
  std::uint32_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time = std::chrono::seconds(60);
  // The whole request, redirects included; zero for no limit.
  std::chrono::milliseconds total = std::chrono::milliseconds::zero();
};

// The User-Agent product token of the updater's requests: the update component and its version.
inline std::string updater_token() {
  return "krt-desktop-updater/" + std::string(build::kVersion);
}

struct HttpsRequest {
  std::string url;  // an absolute "https" URL
  std::string accept;
  std::string user_agent;
  // The most bytes of body taken. An answer that announces a longer body is refused before its
  // first byte is taken, and one that sends more than this without announcing it is cut off
  // once it has; either way the response then says the body was over the limit.
  std::uint64_t body_limit = std::numeric_limits<std::uint64_t>::max();
  TransferLimits limits = {};
  // A certificate the user trusted for the origin of `url` (PEM), or empty. When the system's
  // authorities refuse the server, the request is made once more accepting this certificate
  // alone: the server has to present exactly it, its key and the whole certificate (one that
  // its key signed does not count), and its name is still checked. It counts for the origin of
  // `url` only: redirects within that origin are followed with it, one to another origin ends
  // the request.
  std::string trusted_certificate = {};
};

struct HttpsResponse {
  long status = 0;
  // The whole body of an answer from 200 to 299 other than 204. Other answers' bodies are not
  // read, so an error page cannot make the client wait or hold memory.
  std::string body;
  // The body announced or sent more than the request's limit and was dropped unread; `body`
  // is then empty.
  bool body_over_limit = false;
};

// Where the body of an answer from 200 to 299 other than 204 goes while it arrives.
struct BodyTarget {
  // Told, before the first piece, the length the answer announces, when it announces one. It
  // is only a hint: the body may end earlier or go on longer.
  std::function<void(std::uint64_t)> announced_length;
  // Takes the next piece of the body. False when the piece cannot be kept (memory ran out),
  // which ends the request with an error.
  std::function<bool(std::string_view)> take;
};

// The pin of the key of the first certificate in `pem` as libcurl takes it: "sha256//" and the
// base64 of the SHA-256 digest of the certificate's SubjectPublicKeyInfo (DER). Nothing when
// `pem` holds no certificate.
std::optional<std::string> public_key_pin(std::string_view pem);

// The error is the HTTP library's description of why no complete response arrived.
std::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request);

// The same request, with the body handed to `target` piece by piece as it arrives instead of
// collected in the response, whose `body` stays empty.
std::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request,
                                                    const BodyTarget& target);

// Receives the update file as it arrives: its bytes go into one buffer, and when the signature
// covers the file's digest, the digest is taken on the way, so that the check after the
// download does not read a hundred megabytes again.
//
// Hashing costs about as much processor time as receiving the bytes over TLS, so for a large
// file whose length is announced it runs on a second thread that follows the buffer while it
// fills; the receiving thread only copies (bench/README.md has the figures). The follower reads
// only bytes already published to it, through a pointer taken before it starts, and the buffer
// never moves while it runs: it is reserved from the announced length, and before it would
// have to grow (a body longer than announced) the follower is stopped and the rest is hashed
// as it arrives. Only an atomic count is shared, no lock.

class FileReceiver {
 public:
  explicit FileReceiver(bool take_digest);
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;
  ~FileReceiver();

  // The length the answer announces; only a hint for the buffer's size.
  void announced_length(std::uint64_t length);
  // The next piece of the file. False when it does not fit into memory.
  [[nodiscard]] bool take(std::string_view piece);

  // The bytes received so far.
  std::string& bytes() { return m_bytes; }
  // After the last piece: the digest of all bytes, when one was asked for. Call it once.
  std::optional<Blake2bDigest> finish_digest();

 private:
  void follow(const char* bytes);
  void start_follower();
  void stop_follower();

  std::string m_bytes;
  std::optional<FileDigest> m_digest;
  bool m_started = false;  // the first piece has arrived
  // How many bytes the follower may hash, with kStop set once it is to end after them.
  std::atomic<std::uint64_t> m_published{0};
  std::uint64_t m_last_wake = 0;
  std::thread m_follower;
};

}  // namespace krt::updates
