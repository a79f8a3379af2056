/*
 * Decodes a text file chunk by chunk into UTF-8 for the sink. The first chunk settles the encoding
 * for the whole file. Since a character may straddle two chunks, state is carried between them:
 * the UTF-16 decoder holds a byte or a high surrogate, the UTF-8 path up to three bytes. Whatever
 * is still held when reading ends is resolved last.
 */
#include "text_extraction/plain_text.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text_extraction/utf8_text.h"

namespace krt::text_extraction {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

// Fills `buffer` from `fd` as far as it goes; nothing on a read error.
std::optional<std::size_t> read_some(int fd, std::vector<char>& buffer) {
  std::size_t filled = 0;
  // Short reads are repeated until the buffer is full, so a count below its size means the end of
  // the file. The caller relies on this: a byte order mark is never split between chunks.
  while (filled < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::nullopt;
    }
    if (got == 0) {
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

// The bytes at the end of `bytes` that start a character the next chunk may complete.
std::size_t unfinished_tail(std::string_view bytes) {
  // Three bytes back are enough, since the longest character has four. With E2 82 at the end, 82
  // is skipped and E2 announces 3 bytes where only 2 are present, so 2 is returned; with E2 82 AC
  // the character is complete and the result is 0.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto lead = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((lead & 0xC0) == 0x80) {
      continue;  // a continuation byte: look further back
    }
    std::size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    }
    return length > back ? back : 0;
  }
  return 0;
}

// UTF-16 of one byte order, decoded chunk by chunk.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(bool big_endian) : m_big_endian(big_endian) {}

  void decode(std::string_view bytes, std::string& out) {
    for (const char byte : bytes) {
      const auto value = static_cast<unsigned char>(byte);
      if (m_first_byte < 0) {
        m_first_byte = value;
        continue;
      }
      const auto first = static_cast<unsigned>(m_first_byte);
      const auto unit = static_cast<char16_t>(m_big_endian ? (first << 8) | value
                                                           : (unsigned{value} << 8) | first);
      m_first_byte = -1;
      take(unit, out);
    }
  }

  void finish(std::string& out) {
    if (m_high_surrogate != 0 || m_first_byte >= 0) {
      out.append(kReplacementCharacter);
    }
    m_high_surrogate = 0;
    m_first_byte = -1;
  }

 private:
  void take(char16_t unit, std::string& out) {
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (m_high_surrogate != 0) {
        // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        append_code_point(out, 0x10000 + ((char32_t{m_high_surrogate} - 0xD800) << 10) +
                                   (char32_t{unit} - 0xDC00));
        m_high_surrogate = 0;
      } else {
        out.append(kReplacementCharacter);
      }
      return;
    }
    // A waiting high surrogate followed by anything but a low one is unpaired; its replacement
    // goes out before the new unit, which keeps the output in order.
    if (m_high_surrogate != 0) {
      out.append(kReplacementCharacter);
      m_high_surrogate = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      m_high_surrogate = unit;
    } else {
      append_code_point(out, unit);
    }
  }

  bool m_big_endian;
  int m_first_byte = -1;          // the first byte of a unit cut by the chunk's end
  char16_t m_high_surrogate = 0;  // a high surrogate waiting for its low one; 0 for none
};

}  // namespace

ExitCode plain_text(int fd, TextSink& sink, std::size_t piece_bytes) {
  std::vector<char> buffer(kChunkBytes);
  std::optional<std::size_t> got = read_some(fd, buffer);
  if (!got) {
    return ExitCode::unreadable;
  }
  std::string_view chunk(buffer.data(), *got);

  const bool utf16 = chunk.starts_with("\xFF\xFE") || chunk.starts_with("\xFE\xFF");
  Utf16Decoder decoder(chunk.starts_with("\xFE\xFF"));
  if (utf16) {
    chunk.remove_prefix(2);
  } else {
    // UTF-16 must be ruled out first, as its ASCII letters contain NUL bytes.
    if (chunk.find('\0') != std::string_view::npos) {
      return ExitCode::damaged;
    }
    if (chunk.starts_with("\xEF\xBB\xBF")) {
      chunk.remove_prefix(3);
    }
  }

  std::string carried;  // the start of a UTF-8 character cut by the chunk's end
  std::string text;
  while (true) {
    text.clear();
    if (utf16) {
      decoder.decode(chunk, text);
    } else {
      carried.append(chunk);
      const std::size_t tail = unfinished_tail(carried);
      append_utf8(text, std::string_view(carried).substr(0, carried.size() - tail));
      carried.erase(0, carried.size() - tail);
    }
    sink.append(text);
    // An empty chunk marks the end of the file.
    if (sink.full() || chunk.empty()) {
      break;
    }
    // A buffer of size 0 would read nothing and pass for the end of the file.
    buffer.resize(std::max<std::size_t>(piece_bytes, 1));
    got = read_some(fd, buffer);
    if (!got) {
      return ExitCode::unreadable;
    }
    chunk = std::string_view(buffer.data(), *got);
  }
  text.clear();
  if (utf16) {
    decoder.finish(text);
  } else {
    append_utf8(text, carried);
  }
  sink.append(text);
  return ExitCode::ok;
}

}  // namespace krt::text_extraction
