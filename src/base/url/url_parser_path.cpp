#include <array>

#include "base/url/code_points.h"
#include "base/url/host.h"
#include "base/url/percent_encoding.h"
#include "base/url/url_parser.h"

namespace krt::base::detail {

namespace {

bool equals_ignoring_ascii_case(std::u32string_view text, std::u32string_view lower) {
  if (text.size() != lower.size())
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (to_ascii_lower(text[i]) != lower[i])
      return false;
  }
  return true;
}

// "." and its percent-encoded spelling "%2e".
bool is_single_dot_segment(std::u32string_view segment) {
  return segment == U"." || equals_ignoring_ascii_case(segment, U"%2e");
}

// "..", with either dot possibly percent-encoded.
bool is_double_dot_segment(std::u32string_view segment) {
  constexpr std::array<std::u32string_view, 4> kSpellings = {U"..", U".%2e", U"%2e.", U"%2e%2e"};
  for (const auto spelling : kSpellings) {
    if (equals_ignoring_ascii_case(segment, spelling))
      return true;
  }
  return false;
}

}  // namespace

bool UrlParser::file_state() {
  url_.scheme = "file";
  url_.host = std::string();
  const char32_t ch = c();
  if (ch == U'/' || ch == U'\\') {
    state_ = ParserState::kFileSlash;
    return true;
  }
  if (base_ == nullptr || base_->scheme != "file") {
    state_ = ParserState::kPath;
    back();
    return true;
  }
  url_.host = base_->host;
  url_.path = base_->path;
  url_.query = base_->query;
  if (ch == U'?') {
    url_.query = std::string();
    state_ = ParserState::kQuery;
  } else if (ch == U'#') {
    url_.fragment = std::string();
    state_ = ParserState::kFragment;
  } else if (ch != kEof) {
    url_.query.reset();
    // A relative reference that starts with a drive letter replaces the base's whole path.
    if (rest_starts_with_windows_drive_letter()) {
      url_.path.clear();
    } else {
      shorten_path();
    }
    state_ = ParserState::kPath;
    back();
  }
  return true;
}

bool UrlParser::file_slash_state() {
  const char32_t ch = c();
  if (ch == U'/' || ch == U'\\') {
    state_ = ParserState::kFileHost;
    return true;
  }
  if (base_ != nullptr && base_->scheme == "file") {
    url_.host = base_->host;
    // "/x" against "file:///C:/y" stays on drive C:.
    if (!rest_starts_with_windows_drive_letter() && !base_->path.empty() &&
        is_normalized_windows_drive_letter(base_->path[0])) {
      url_.path.push_back(base_->path[0]);
    }
  }
  state_ = ParserState::kPath;
  back();
  return true;
}

bool UrlParser::file_host_state() {
  const char32_t ch = c();
  if (ch != kEof && ch != U'/' && ch != U'\\' && ch != U'?' && ch != U'#') {
    buffer_.push_back(ch);
    return true;
  }
  back();
  if (is_windows_drive_letter(buffer_)) {
    // "file://C:/x" names a drive, not a host: the buffer becomes the first path segment.
    state_ = ParserState::kPath;
    return true;
  }
  if (buffer_.empty()) {
    url_.host = std::string();
    state_ = ParserState::kPathStart;
    return true;
  }
  auto host = parse_host(buffer_, !is_special());
  if (!host)
    return false;
  if (*host == "localhost")
    host->clear();
  url_.host = std::move(*host);
  buffer_.clear();
  state_ = ParserState::kPathStart;
  return true;
}

bool UrlParser::path_start_state() {
  const char32_t ch = c();
  if (is_special()) {
    state_ = ParserState::kPath;
    if (ch != U'/' && ch != U'\\')
      back();
  } else if (ch == U'?') {
    url_.query = std::string();
    state_ = ParserState::kQuery;
  } else if (ch == U'#') {
    url_.fragment = std::string();
    state_ = ParserState::kFragment;
  } else if (ch != kEof) {
    state_ = ParserState::kPath;
    if (ch != U'/')
      back();
  }
  return true;
}

// Ends the buffered segment at "/", "?", "#" or the end: "." and ".." are resolved here, and
// a drive letter at the start of a file path is normalised to "C:".
void UrlParser::end_path_segment() {
  const bool at_slash = is_slash_for_url(c());
  if (is_double_dot_segment(buffer_)) {
    shorten_path();
    // "/usr/.." is "/", not an empty path.
    if (!at_slash)
      url_.path.emplace_back();
  } else if (is_single_dot_segment(buffer_)) {
    if (!at_slash)
      url_.path.emplace_back();
  } else {
    if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
      buffer_[1] = U':';
    }
    url_.path.push_back(encode_utf8(buffer_));
  }
  buffer_.clear();
}

bool UrlParser::path_state() {
  const char32_t ch = c();
  if (ch == kEof || is_slash_for_url(ch) || ch == U'?' || ch == U'#') {
    end_path_segment();
    if (ch == U'?') {
      url_.query = std::string();
      state_ = ParserState::kQuery;
    }
    if (ch == U'#') {
      url_.fragment = std::string();
      state_ = ParserState::kFragment;
    }
    return true;
  }
  // The buffer holds the segment already percent-encoded, so it is ASCII.
  std::string encoded;
  append_utf8_percent_encoded(encoded, ch, EncodeSet::kPath);
  for (const char byte : encoded)
    buffer_.push_back(static_cast<unsigned char>(byte));
  return true;
}

bool UrlParser::opaque_path_state() {
  const char32_t ch = c();
  if (ch == U'?') {
    url_.query = std::string();
    state_ = ParserState::kQuery;
  } else if (ch == U'#') {
    url_.fragment = std::string();
    state_ = ParserState::kFragment;
  } else if (ch == U' ') {
    // A space just before the query or fragment is encoded so that it survives serialisation
    // followed by parsing (trailing spaces are stripped from the input).
    const bool before_query_or_fragment =
        remaining_starts_with(U"?") || remaining_starts_with(U"#");
    url_.opaque_path += before_query_or_fragment ? "%20" : " ";
  } else if (ch != kEof) {
    append_utf8_percent_encoded(url_.opaque_path, ch, EncodeSet::kC0Control);
  }
  return true;
}

bool UrlParser::query_state() {
  const char32_t ch = c();
  if (ch == U'#' || ch == kEof) {
    const EncodeSet set = is_special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery;
    url_.query = url_.query.value_or(std::string()) + utf8_percent_encode(buffer_, set);
    buffer_.clear();
    if (ch == U'#') {
      url_.fragment = std::string();
      state_ = ParserState::kFragment;
    }
    return true;
  }
  buffer_.push_back(ch);
  return true;
}

bool UrlParser::fragment_state() {
  const char32_t ch = c();
  if (ch != kEof) {
    std::string& fragment = url_.fragment ? *url_.fragment : url_.fragment.emplace();
    append_utf8_percent_encoded(fragment, ch, EncodeSet::kFragment);
  }
  return true;
}

}  // namespace krt::base::detail
