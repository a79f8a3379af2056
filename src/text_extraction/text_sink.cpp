/*
 * Collects text up to a byte limit and passes it to a descriptor in batches. append() repairs,
 * cuts and counts text before buffering it; a remainder below 64 KiB waits for the caller's own
 * flush().
 */
#include "text_extraction/text_sink.h"

#include <unistd.h>

#include <cerrno>

#include "text_extraction/utf8_text.h"

namespace krt::text_extraction {
namespace {

constexpr std::size_t kWriteBytes = std::size_t{64} << 10;

}  // namespace

TextSink::TextSink(std::size_t max_bytes, int fd) : m_max_bytes(max_bytes), m_fd(fd) {
}

void TextSink::append(std::string_view utf8) {
  if (m_full || utf8.empty()) {
    return;
  }
  std::string_view text = utf8;
  if (!is_utf8(text)) {
    m_checked.clear();
    append_utf8(m_checked, text);
    text = m_checked;
  }
  // m_taken never exceeds m_max_bytes, so this cannot wrap. With a limit of 10 and 8 taken, "a€"
  // (4 bytes) is cut to "a".
  const std::size_t room = m_max_bytes - m_taken;
  if (text.size() > room) {
    text = text.substr(0, whole_characters_within(text, room));
    m_full = true;
  }
  m_buffer.append(text);
  m_taken += text.size();
  if (m_fd >= 0 && m_buffer.size() >= kWriteBytes) {
    flush();
  }
}

bool TextSink::flush() {
  if (m_fd < 0) {
    return true;
  }
  std::string_view left = m_buffer;
  while (!left.empty() && !m_write_failed) {
    const ssize_t written = ::write(m_fd, left.data(), left.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      m_write_failed = true;
      break;
    }
    left.remove_prefix(static_cast<std::size_t>(written));
  }
  // Cleared after a failed write too, so undeliverable text does not pile up.
  m_buffer.clear();
  return !m_write_failed;
}

}  // namespace krt::text_extraction
