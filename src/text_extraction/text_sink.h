#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Where the readers put the text they find: a buffer that goes to a file descriptor (the
// extractor's standard output) in pieces, or stays in memory, and that takes no more than its
// limit, ending at a whole character.
namespace krt::text_extraction {

class TextSink {
 public:
  // Keeps at most `max_bytes`. With an `fd`, the text is written to it whenever 64 KiB have
  // gathered and at flush(); without one (-1) it stays in memory for text().
  explicit TextSink(std::size_t max_bytes, int fd = -1);
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  // Adds well-formed UTF-8 (ill-formed bytes are replaced by U+FFFD). Once the limit is
  // reached, the text ends with the last whole character within it and the rest is dropped.
  void append(std::string_view utf8);

  // Whether the limit was reached: readers stop reading then.
  bool full() const { return m_full; }
  // Whether a write to the file descriptor failed; nothing more is written after that.
  bool write_failed() const { return m_write_failed; }
  // How many bytes were taken in all.
  std::size_t size() const { return m_taken; }

  // Writes what is gathered to the file descriptor; false when a write failed, now or before.
  bool flush();

  // The text kept in memory, for a sink without a file descriptor.
  const std::string& text() const { return m_buffer; }

 private:
  std::size_t m_max_bytes;
  int m_fd;
  std::string m_buffer;
  std::string m_checked;
  std::size_t m_taken = 0;
  bool m_full = false;
  bool m_write_failed = false;
};

}  // namespace krt::text_extraction
