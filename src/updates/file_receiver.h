#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "updates/minisign.h"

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
namespace krt::updates {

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
