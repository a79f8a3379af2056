#include "base/url/code_points.h"

#include <cstdint>

namespace krt::base::detail {

namespace {

// The state of the Encoding Standard's UTF-8 decoder between two bytes.
struct Utf8DecoderState {
  char32_t code_point = 0;
  int bytes_seen = 0;
  int bytes_needed = 0;
  std::uint8_t lower_boundary = 0x80;
  std::uint8_t upper_boundary = 0xBF;
};

// Starts a sequence with its lead byte. Returns false when the byte cannot start one.
bool start_sequence(Utf8DecoderState& state, std::uint8_t byte) {
  if (byte >= 0xC2 && byte <= 0xDF) {
    state.bytes_needed = 1;
    state.code_point = byte & 0x1FU;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    // The boundaries keep out overlong forms (after E0) and surrogates (after ED).
    if (byte == 0xE0)
      state.lower_boundary = 0xA0;
    if (byte == 0xED)
      state.upper_boundary = 0x9F;
    state.bytes_needed = 2;
    state.code_point = byte & 0xFU;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    // Likewise overlong forms after F0 and values above U+10FFFF after F4.
    if (byte == 0xF0)
      state.lower_boundary = 0x90;
    if (byte == 0xF4)
      state.upper_boundary = 0x8F;
    state.bytes_needed = 3;
    state.code_point = byte & 0x7U;
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  Utf8DecoderState state;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    if (state.bytes_needed == 0) {
      if (byte < 0x80) {
        out.push_back(byte);
      } else if (!start_sequence(state, byte)) {
        out.push_back(kReplacement);
      }
      continue;
    }
    if (byte < state.lower_boundary || byte > state.upper_boundary) {
      // The sequence so far is a maximal subpart: it becomes one U+FFFD and the byte that
      // broke it is looked at again as the possible start of the next sequence.
      state = Utf8DecoderState{};
      out.push_back(kReplacement);
      --i;
      continue;
    }
    state.lower_boundary = 0x80;
    state.upper_boundary = 0xBF;
    state.code_point = (state.code_point << 6) | (byte & 0x3FU);
    if (++state.bytes_seen == state.bytes_needed) {
      out.push_back(state.code_point);
      state = Utf8DecoderState{};
    }
  }
  if (state.bytes_needed != 0)
    out.push_back(kReplacement);
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  const auto c = static_cast<std::uint32_t>(code_point);
  auto put = [&out](std::uint32_t value) { out.push_back(static_cast<char>(value)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t c : code_points)
    append_utf8(out, c);
  return out;
}

std::string sanitize_utf8(std::string_view bytes) {
  return encode_utf8(decode_utf8(bytes));
}

bool is_ascii(std::u32string_view text) {
  for (const char32_t c : text) {
    if (c > 0x7F)
      return false;
  }
  return true;
}

}  // namespace krt::base::detail
