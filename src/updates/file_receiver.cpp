#include "updates/file_receiver.h"

#include <exception>
#include <system_error>

namespace krt::updates {
namespace {

// Set in the published count once the follower is to end after the bytes published so far.
constexpr std::uint64_t kStop = std::uint64_t{1} << 63;
// Below this size a second thread costs more than it saves.
constexpr std::size_t kFollowFrom = std::size_t{4} * 1024 * 1024;
// The follower is woken after this many new bytes rather than after every piece.
constexpr std::uint64_t kWakeStep = std::uint64_t{1024} * 1024;

}  // namespace

FileReceiver::FileReceiver(bool take_digest) {
  if (take_digest) {
    m_digest.emplace();
  }
}

FileReceiver::~FileReceiver() {
  stop_follower();
}

void FileReceiver::announced_length(std::uint64_t length) {
  // Only a hint; a length that cannot be reserved is simply not trusted.
  try {
    m_bytes.reserve(static_cast<std::size_t>(length));
  } catch (const std::exception&) {
  }
}

bool FileReceiver::take(std::string_view piece) {
  if (!m_started) {
    m_started = true;
    start_follower();
  }
  // Growing moves the buffer, which the follower must not be reading at the time.
  if (piece.size() > m_bytes.capacity() - m_bytes.size()) {
    stop_follower();
  }
  // Running out of memory throws, which the HTTPS client turns into a failed request.
  m_bytes.append(piece);
  if (m_follower.joinable()) {
    const std::uint64_t size = m_bytes.size();
    m_published.store(size, std::memory_order_release);
    if (size - m_last_wake >= kWakeStep) {
      m_last_wake = size;
      m_published.notify_one();
    }
  } else if (m_digest) {
    m_digest->update(piece);
  }
  return true;
}

std::optional<Blake2bDigest> FileReceiver::finish_digest() {
  stop_follower();
  if (!m_digest) {
    return std::nullopt;
  }
  return m_digest->finish();
}

void FileReceiver::start_follower() {
  // Only a buffer reserved in advance stays where it is long enough to be worth following.
  if (!m_digest || m_bytes.capacity() < kFollowFrom) {
    return;
  }
  try {
    m_follower = std::thread(&FileReceiver::follow, this, m_bytes.data());
  } catch (const std::system_error&) {
    // Without a second thread the digest is taken as the pieces arrive.
  }
}

void FileReceiver::stop_follower() {
  if (!m_follower.joinable()) {
    return;
  }
  m_published.fetch_or(kStop, std::memory_order_release);
  m_published.notify_one();
  m_follower.join();
}

// Hashes every byte published so far, then waits for more; after the stop it hashes what is
// left and ends, so that the digest then covers exactly the bytes in the buffer.
void FileReceiver::follow(const char* bytes) {
  std::uint64_t hashed = 0;
  while (true) {
    const std::uint64_t state = m_published.load(std::memory_order_acquire);
    const std::uint64_t available = state & ~kStop;
    if (available > hashed) {
      m_digest->update(std::string_view(bytes + hashed, available - hashed));
      hashed = available;
    } else if ((state & kStop) != 0) {
      return;
    } else {
      m_published.wait(state, std::memory_order_acquire);
    }
  }
}

}  // namespace krt::updates
