#include "text_extraction/mail_text.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "text_extraction/charset_text.h"
#include "text_extraction/utf8_text.h"

namespace krt::text_extraction {
namespace {

using krt::base::ascii_lower;

constexpr int kMaxDepth = 16;
constexpr int kMaxParts = 1000;

struct Field {
  std::string name;   // lower case
  std::string value;  // unfolded, raw bytes
};

struct Entity {
  std::vector<Field> fields;
  std::string_view body;
};

// The next line of `text` without its line end (LF or CRLF); `text` moves past it.
std::string_view next_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  return line;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (is_blank(text.front()) || text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The header fields up to the first empty line, and the body after it. A text that starts
// with its body (no header) has none; lines of the header that are no field are skipped.
Entity parse_entity(std::string_view text) {
  Entity entity;
  while (!text.empty()) {
    const std::string_view line = next_line(text);
    if (line.empty()) {
      break;
    }
    if (is_blank(line.front())) {
      if (!entity.fields.empty()) {
        entity.fields.back().value.append(line);
      }
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      continue;
    }
    entity.fields.push_back(
        {ascii_lower(trim(line.substr(0, colon))), std::string(line.substr(colon + 1))});
  }
  entity.body = text;
  return entity;
}

const std::string* field(const Entity& entity, std::string_view name) {
  for (const Field& each : entity.fields) {
    if (each.name == name) {
      return &each.value;
    }
  }
  return nullptr;
}

// A structured value such as Content-Type: its first part ("text/plain", lower case) and
// its parameters (names lower case, quotes and their escapes undone).
struct Structured {
  std::string token;
  std::vector<std::pair<std::string, std::string>> parameters;

  std::string parameter(std::string_view name) const {
    for (const auto& [key, value] : parameters) {
      if (key == name) {
        return value;
      }
    }
    return {};
  }
};

Structured parse_structured(std::string_view value) {
  Structured result;
  std::vector<std::string> pieces(1);
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      if (c == '\\' && i + 1 < value.size()) {
        pieces.back().push_back(value[++i]);
      } else if (c == '"') {
        quoted = false;
      } else {
        pieces.back().push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ';') {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(c);
    }
  }
  result.token = ascii_lower(trim(pieces.front()));
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      continue;
    }
    result.parameters.emplace_back(ascii_lower(trim(piece.substr(0, equals))),
                                   std::string(trim(piece.substr(equals + 1))));
  }
  return result;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return -1;
}

// Base64 read leniently: characters out of the alphabet (line ends, damage) are skipped, a
// group of two or three characters still gives its one or two bytes, and padding ("=") ends
// a group wherever it stands.
std::string decode_base64(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') {
      bits = 0;  // padding ends a group: the bits of its unfinished byte go
      count = 0;
      continue;
    }
    const int value = base64_value(c);
    if (value < 0) {
      continue;
    }
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return bytes;
}

// Quoted-printable: "=XX" is a byte, "=" at a line's end joins it to the next; any other "="
// stays as it is. With `underscore_is_space`, as in encoded words, "_" is a space.
std::string decode_quoted_printable(std::string_view text, bool underscore_is_space) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_' && underscore_is_space) {
      bytes.push_back(' ');
      continue;
    }
    if (c != '=') {
      bytes.push_back(c);
      continue;
    }
    std::size_t next = i + 1;
    while (next < text.size() && is_blank(text[next])) {
      ++next;  // trailing blanks after a soft line break
    }
    if (next < text.size() && text[next] == '\n') {
      i = next;
      continue;
    }
    if (next + 1 < text.size() && text[next] == '\r' && text[next + 1] == '\n') {
      i = next + 1;
      continue;
    }
    if (next == text.size()) {
      break;
    }
    if (i + 2 < text.size() && base::hex_digit_value(text[i + 1]) &&
        base::hex_digit_value(text[i + 2])) {
      bytes.push_back(static_cast<char>(*base::hex_digit_value(text[i + 1]) * 16 +
                                        *base::hex_digit_value(text[i + 2])));
      i += 2;
      continue;
    }
    bytes.push_back('=');
  }
  return bytes;
}

// An encoded word "=?charset?B?text?=" or "=?charset*language?Q?text?=" at the start of
// `text`: its length and its text in UTF-8, nothing when `text` starts with no encoded word.
std::optional<std::pair<std::size_t, std::string>> encoded_word(std::string_view text) {
  if (!text.starts_with("=?")) {
    return std::nullopt;
  }
  const std::size_t charset_end = text.find('?', 2);
  if (charset_end == std::string_view::npos || charset_end + 2 >= text.size() ||
      text[charset_end + 2] != '?') {
    return std::nullopt;
  }
  const char encoding = krt::base::ascii_lower(text[charset_end + 1]);
  if (encoding != 'b' && encoding != 'q') {
    return std::nullopt;
  }
  const std::size_t content_start = charset_end + 3;
  const std::size_t end = text.find("?=", content_start);
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view charset = text.substr(2, charset_end - 2);
  charset = charset.substr(0, charset.find('*'));
  const std::string_view content = text.substr(content_start, end - content_start);
  if (content.find_first_of(" \t") != std::string_view::npos) {
    return std::nullopt;  // an encoded word has no blanks
  }
  const std::string bytes =
      encoding == 'b' ? decode_base64(content) : decode_quoted_printable(content, true);
  std::string decoded;
  append_in_charset(decoded, bytes, charset);
  return std::pair{end + 2, std::move(decoded)};
}

// A header field's value with its encoded words decoded; blanks between two encoded words
// go, as RFC 2047 says, and runs of blanks become one space.
std::string decode_field(std::string_view value) {
  std::string result;
  std::string pending_blanks;
  bool after_encoded_word = false;
  value = trim(value);
  std::size_t i = 0;
  while (i < value.size()) {
    if (is_blank(value[i]) || value[i] == '\r') {
      pending_blanks = " ";
      ++i;
      continue;
    }
    if (auto word = encoded_word(value.substr(i))) {
      if (!after_encoded_word) {
        result.append(pending_blanks);
      }
      pending_blanks.clear();
      result.append(word->second);
      i += word->first;
      after_encoded_word = true;
      continue;
    }
    result.append(pending_blanks);
    pending_blanks.clear();
    std::size_t end = i;
    while (end < value.size() && !is_blank(value[end]) && value[end] != '\r' &&
           !(end > i && value.substr(end).starts_with("=?"))) {
      ++end;
    }
    append_utf8(result, value.substr(i, end - i));
    i = end;
    after_encoded_word = false;
  }
  return result;
}

// Drops the CR of each CRLF.
std::string with_line_feeds(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    }
    result.push_back(text[i]);
  }
  return result;
}

// The parts of a multipart body: what lies between the lines "--boundary", up to the line
// "--boundary--" or the end of the body.
std::vector<std::string_view> split_parts(std::string_view body, std::string_view boundary) {
  std::vector<std::string_view> parts;
  const std::string delimiter = "--" + std::string(boundary);
  std::optional<std::size_t> part_start;
  std::size_t position = 0;
  while (position < body.size()) {
    const std::size_t line_start = position;
    std::string_view rest = body.substr(position);
    const std::string_view line = next_line(rest);
    position = body.size() - rest.size();
    if (!line.starts_with(delimiter)) {
      continue;
    }
    const std::string_view after = line.substr(delimiter.size());
    const bool closing = after.starts_with("--");
    if (!trim(closing ? after.substr(2) : after).empty()) {
      continue;  // a line that only starts like the delimiter
    }
    if (part_start) {
      // The line end before the delimiter belongs to it.
      std::size_t part_end = line_start;
      if (part_end > *part_start && body[part_end - 1] == '\n') {
        --part_end;
        if (part_end > *part_start && body[part_end - 1] == '\r') {
          --part_end;
        }
      }
      parts.push_back(body.substr(*part_start, part_end - *part_start));
    }
    if (closing) {
      return parts;
    }
    part_start = position;
  }
  if (part_start) {
    parts.push_back(body.substr(*part_start));
  }
  return parts;
}

class MailReader {
 public:
  explicit MailReader(TextSink& sink) : m_sink(sink) {}

  void message(std::string_view text, int depth) {
    const Entity entity = parse_entity(text);
    if (m_wrote_something) {
      m_sink.append("\n\n");
    }
    for (const std::string_view name : {"subject", "from"}) {
      if (const std::string* value = field(entity, name)) {
        m_sink.append(name == "subject" ? "Subject: " : "From: ");
        m_sink.append(decode_field(*value));
        m_sink.append("\n");
      }
    }
    m_sink.append("\n");
    m_wrote_something = true;
    m_body_started = false;
    part(entity, depth, false);
  }

 private:
  // Reads one entity; true when it gave any text.
  bool part(const Entity& entity, int depth, bool in_digest) {
    if (depth > kMaxDepth || m_parts >= kMaxParts || m_sink.full()) {
      return false;
    }
    ++m_parts;
    const std::string* type_field = field(entity, "content-type");
    Structured type = type_field != nullptr ? parse_structured(*type_field) : Structured{};
    if (type.token.empty() || type.token.find('/') == std::string::npos) {
      type.token = in_digest ? "message/rfc822" : "text/plain";
    }
    if (const std::string* disposition = field(entity, "content-disposition");
        disposition != nullptr && parse_structured(*disposition).token == "attachment") {
      return false;
    }
    if (type.token.starts_with("multipart/")) {
      const std::string boundary = type.parameter("boundary");
      if (boundary.empty()) {
        return false;
      }
      const bool alternative = type.token == "multipart/alternative";
      const bool digest = type.token == "multipart/digest";
      bool gave_text = false;
      for (const std::string_view piece : split_parts(entity.body, boundary)) {
        if (part(parse_entity(piece), depth + 1, digest)) {
          gave_text = true;
          if (alternative) {
            break;
          }
        }
      }
      return gave_text;
    }
    if (type.token == "message/rfc822") {
      message(decoded_body(entity), depth + 1);
      return true;
    }
    if (type.token != "text/plain") {
      return false;
    }
    std::string text;
    append_in_charset(text, decoded_body(entity), type.parameter("charset"));
    text = with_line_feeds(text);
    if (trim(text).empty()) {
      return false;
    }
    if (m_body_started) {
      m_sink.append("\n\n");
    }
    m_sink.append(text);
    m_body_started = true;
    return true;
  }

  static std::string decoded_body(const Entity& entity) {
    const std::string* encoding_field = field(entity, "content-transfer-encoding");
    const std::string encoding =
        encoding_field != nullptr ? ascii_lower(trim(*encoding_field)) : std::string();
    if (encoding == "base64") {
      return decode_base64(entity.body);
    }
    if (encoding == "quoted-printable") {
      return decode_quoted_printable(entity.body, false);
    }
    return std::string(entity.body);
  }

  TextSink& m_sink;
  int m_parts = 0;
  bool m_wrote_something = false;
  bool m_body_started = false;
};

}  // namespace

void mail_text(std::string_view message, TextSink& sink) {
  MailReader(sink).message(message, 0);
}

}  // namespace krt::text_extraction
