#include "base/url/code_points.h"
#include "base/url/host.h"
#include "base/url/percent_encoding.h"
#include "base/url/url_parser.h"

namespace krt::base::detail {

// Moves the buffered "user:password" text into the URL, percent-encoded. Only the first ":"
// separates; later ones belong to the password.
void UrlParser::take_userinfo() {
  for (const char32_t code_point : buffer_) {
    if (code_point == U':' && !password_token_seen_) {
      password_token_seen_ = true;
      continue;
    }
    std::string& target = password_token_seen_ ? url_.password : url_.username;
    append_utf8_percent_encoded(target, code_point, EncodeSet::kUserinfo);
  }
  buffer_.clear();
}

bool UrlParser::authority_state() {
  const char32_t ch = c();
  if (ch == U'@') {
    // Only the last "@" ends the credentials; an earlier one is part of them.
    if (at_sign_seen_)
      buffer_.insert(0, U"%40");
    at_sign_seen_ = true;
    take_userinfo();
    return true;
  }
  if (ch == kEof || ch == U'/' || ch == U'?' || ch == U'#' || (is_special() && ch == U'\\')) {
    // Credentials without a host are not a URL.
    if (at_sign_seen_ && buffer_.empty())
      return false;
    // What was buffered since the last "@" is read again, this time as the host.
    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = ParserState::kHost;
    return true;
  }
  buffer_.push_back(ch);
  return true;
}

bool UrlParser::host_state() {
  const char32_t ch = c();
  if (ch == U':' && !inside_brackets_) {
    if (buffer_.empty())
      return false;
    auto host = parse_host(buffer_, !is_special());
    if (!host)
      return false;
    url_.host = std::move(*host);
    buffer_.clear();
    state_ = ParserState::kPort;
    return true;
  }
  if (ch == kEof || ch == U'/' || ch == U'?' || ch == U'#' || (is_special() && ch == U'\\')) {
    back();
    // Special URLs need a host; other schemes may have an empty one ("sc://?x").
    if (is_special() && buffer_.empty())
      return false;
    auto host = parse_host(buffer_, !is_special());
    if (!host)
      return false;
    url_.host = std::move(*host);
    buffer_.clear();
    state_ = ParserState::kPathStart;
    return true;
  }
  // A ":" between brackets belongs to an IPv6 address, not to the port.
  if (ch == U'[')
    inside_brackets_ = true;
  if (ch == U']')
    inside_brackets_ = false;
  buffer_.push_back(ch);
  return true;
}

bool UrlParser::port_state() {
  const char32_t ch = c();
  if (is_ascii_digit(ch)) {
    buffer_.push_back(ch);
    return true;
  }
  if (ch == kEof || ch == U'/' || ch == U'?' || ch == U'#' || (is_special() && ch == U'\\')) {
    if (!buffer_.empty()) {
      std::uint32_t port = 0;
      for (const char32_t digit : buffer_) {
        port = port * 10 + static_cast<std::uint32_t>(digit - U'0');
        if (port > 0xFFFF)
          return false;
      }
      const auto value = static_cast<std::uint16_t>(port);
      if (default_port(url_.scheme) == value) {
        url_.port.reset();
      } else {
        url_.port = value;
      }
      buffer_.clear();
    }
    state_ = ParserState::kPathStart;
    back();
    return true;
  }
  return false;
}

}  // namespace krt::base::detail
