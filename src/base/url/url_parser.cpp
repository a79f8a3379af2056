/*
 * Turns URL text into a Url with a state machine over decoded code points. parse_url() cleans the
 * input and hands it to a UrlParser, whose run() calls the handler for state_ and then advances
 * pointer_ by one. A handler that wants the next state to see the same code point therefore calls
 * back() first. Text collected so far waits in buffer_, while url_ is filled in as parts are
 * recognised. The states here settle the scheme and how much of the base URL is inherited, before
 * the authority, file, path, query and fragment states take over.
 */
#include "base/url/url_parser.h"

#include <algorithm>
#include <utility>

#include "base/url/code_points.h"

namespace krt::base::detail {

bool is_windows_drive_letter(std::u32string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == U':' || text[1] == U'|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

UrlParser::UrlParser(std::u32string input, const Url* base)
    : input_(std::move(input)), base_(base) {
}

std::optional<Url> UrlParser::run() {
  const auto size = static_cast<std::ptrdiff_t>(input_.size());
  // Each state looks at the code point under the pointer; the loop ends after a state has
  // seen the end of the input.
  while (true) {
    if (!run_state())
      return std::nullopt;
    // A handler that calls back() at the end of the input leaves pointer_ at size - 1, so the loop
    // continues and the next state sees kEof too.
    if (pointer_ == size)
      break;
    ++pointer_;
  }
  return std::move(url_);
}

bool UrlParser::run_state() {
  switch (state_) {
    case ParserState::kSchemeStart:
      return scheme_start_state();
    case ParserState::kScheme:
      return scheme_state();
    case ParserState::kNoScheme:
      return no_scheme_state();
    case ParserState::kSpecialRelativeOrAuthority:
      return special_relative_or_authority_state();
    case ParserState::kPathOrAuthority:
      return path_or_authority_state();
    case ParserState::kRelative:
      return relative_state();
    case ParserState::kRelativeSlash:
      return relative_slash_state();
    case ParserState::kSpecialAuthoritySlashes:
      return special_authority_slashes_state();
    case ParserState::kSpecialAuthorityIgnoreSlashes:
      return special_authority_ignore_slashes_state();
    case ParserState::kAuthority:
      return authority_state();
    case ParserState::kHost:
      return host_state();
    case ParserState::kPort:
      return port_state();
    case ParserState::kFile:
      return file_state();
    case ParserState::kFileSlash:
      return file_slash_state();
    case ParserState::kFileHost:
      return file_host_state();
    case ParserState::kPathStart:
      return path_start_state();
    case ParserState::kPath:
      return path_state();
    case ParserState::kOpaquePath:
      return opaque_path_state();
    case ParserState::kQuery:
      return query_state();
    case ParserState::kFragment:
      return fragment_state();
  }
  return false;
}

char32_t UrlParser::c() const {
  if (pointer_ < 0 || pointer_ >= static_cast<std::ptrdiff_t>(input_.size()))
    return kEof;
  return input_[static_cast<std::size_t>(pointer_)];
}

bool UrlParser::remaining_starts_with(std::u32string_view prefix) const {
  if (pointer_ < 0)
    return false;
  const auto start = static_cast<std::size_t>(pointer_) + 1;
  // At the end of the input start is size + 1, for which substr() would throw.
  if (start > input_.size())
    return false;
  return std::u32string_view(input_).substr(start).starts_with(prefix);
}

bool UrlParser::rest_starts_with_windows_drive_letter() const {
  if (pointer_ < 0)
    return false;
  const auto rest = std::u32string_view(input_).substr(
      std::min(static_cast<std::size_t>(pointer_), input_.size()));
  if (rest.size() < 2 || !is_windows_drive_letter(rest.substr(0, 2)))
    return false;
  // "C:" alone or "C|/x" counts as a drive letter, "C:x" does not.
  if (rest.size() == 2)
    return true;
  const char32_t third = rest[2];
  return third == U'/' || third == U'\\' || third == U'?' || third == U'#';
}

void UrlParser::copy_base_authority() {
  url_.username = base_->username;
  url_.password = base_->password;
  url_.host = base_->host;
  url_.port = base_->port;
}

// Shortening keeps a lone drive letter of a file URL, so that ".." cannot climb above "C:".
void UrlParser::shorten_path() {
  // Testing for "C:" is enough: end_path_segment() rewrites "C|" before it stores a first segment.
  if (url_.scheme == "file" && url_.path.size() == 1 &&
      is_normalized_windows_drive_letter(url_.path[0])) {
    return;
  }
  if (!url_.path.empty())
    url_.path.pop_back();
}

bool UrlParser::scheme_start_state() {
  if (is_ascii_alpha(c())) {
    // Lower-casing here and in scheme_state() lets the exact comparisons in is_special_scheme()
    // work for "HTTP:" as well.
    buffer_.push_back(to_ascii_lower(c()));
    state_ = ParserState::kScheme;
  } else {
    state_ = ParserState::kNoScheme;
    back();
  }
  return true;
}

bool UrlParser::scheme_state() {
  const char32_t ch = c();
  if (is_ascii_alphanumeric(ch) || ch == U'+' || ch == U'-' || ch == U'.') {
    buffer_.push_back(to_ascii_lower(ch));
    return true;
  }
  if (ch != U':') {
    // Not a scheme after all: the whole input is read again as a relative reference.
    buffer_.clear();
    state_ = ParserState::kNoScheme;
    // run() increments this to 0. The reset also keeps the loop going when the input ended without
    // a ":", as in "abc".
    pointer_ = -1;
    return true;
  }
  url_.scheme = encode_utf8(buffer_);
  buffer_.clear();
  // "file" is special too, so it has to be tested before the is_special() branches to reach its
  // own states.
  if (url_.scheme == "file") {
    state_ = ParserState::kFile;
  } else if (is_special() && base_ != nullptr && base_->scheme == url_.scheme) {
    state_ = ParserState::kSpecialRelativeOrAuthority;
  } else if (is_special()) {
    state_ = ParserState::kSpecialAuthoritySlashes;
  } else if (remaining_starts_with(U"/")) {
    state_ = ParserState::kPathOrAuthority;
    ++pointer_;
  } else {
    url_.has_opaque_path = true;
    url_.opaque_path.clear();
    state_ = ParserState::kOpaquePath;
  }
  return true;
}

bool UrlParser::no_scheme_state() {
  // A relative reference needs a base, and an opaque path has no segments to resolve against.
  if (base_ == nullptr || (base_->has_opaque_path && c() != U'#'))
    return false;
  if (base_->has_opaque_path) {
    // Only a fragment can be resolved against a URL with an opaque path.
    url_.scheme = base_->scheme;
    url_.has_opaque_path = true;
    url_.opaque_path = base_->opaque_path;
    url_.query = base_->query;
    // Set before any fragment text is read, so that a bare "#" yields an empty fragment rather
    // than an absent one.
    url_.fragment = std::string();
    state_ = ParserState::kFragment;
    return true;
  }
  state_ = base_->scheme == "file" ? ParserState::kFile : ParserState::kRelative;
  back();
  return true;
}

bool UrlParser::special_relative_or_authority_state() {
  if (c() == U'/' && remaining_starts_with(U"/")) {
    state_ = ParserState::kSpecialAuthorityIgnoreSlashes;
    ++pointer_;
  } else {
    state_ = ParserState::kRelative;
    back();
  }
  return true;
}

bool UrlParser::path_or_authority_state() {
  if (c() == U'/') {
    state_ = ParserState::kAuthority;
  } else {
    state_ = ParserState::kPath;
    back();
  }
  return true;
}

bool UrlParser::relative_state() {
  // Has to come first, because is_special() reads url_.scheme and decides whether "\" counts as a
  // slash.
  url_.scheme = base_->scheme;
  const char32_t ch = c();
  if (ch == U'/' || (is_special() && ch == U'\\')) {
    state_ = ParserState::kRelativeSlash;
    return true;
  }
  // Everything but the fragment is inherited first, then replaced from the first part the
  // reference supplies. An empty reference thus keeps the base's path and query.
  copy_base_authority();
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
    shorten_path();
    state_ = ParserState::kPath;
    back();
  }
  return true;
}

bool UrlParser::relative_slash_state() {
  const char32_t ch = c();
  if (is_special() && (ch == U'/' || ch == U'\\')) {
    // "//h/x" keeps only the scheme of the base; the authority is read anew.
    state_ = ParserState::kSpecialAuthorityIgnoreSlashes;
  } else if (ch == U'/') {
    state_ = ParserState::kAuthority;
  } else {
    // The base's path is not copied, so "/x" replaces it whole while credentials, host and port
    // stay.
    copy_base_authority();
    state_ = ParserState::kPath;
    back();
  }
  return true;
}

bool UrlParser::special_authority_slashes_state() {
  if (c() == U'/' && remaining_starts_with(U"/")) {
    ++pointer_;
  } else {
    back();
  }
  state_ = ParserState::kSpecialAuthorityIgnoreSlashes;
  return true;
}

bool UrlParser::special_authority_ignore_slashes_state() {
  if (c() != U'/' && c() != U'\\') {
    state_ = ParserState::kAuthority;
    back();
  }
  return true;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
         scheme == "ws" || scheme == "wss";
}

}  // namespace krt::base::detail

namespace krt::base {

std::optional<Url> parse_url(std::string_view input, const Url* base) {
  std::u32string code_points = detail::decode_utf8(input);
  // Leading and trailing C0 controls and spaces are dropped, and tabs and newlines anywhere,
  // so that URLs copied with surrounding white space or wrapped over lines still parse.
  const auto is_c0_control_or_space = [](char32_t c) { return c <= 0x20; };
  std::size_t begin = 0;
  std::size_t end = code_points.size();
  while (begin < end && is_c0_control_or_space(code_points[begin]))
    ++begin;
  // Input of nothing but blanks ends with begin == end and an empty cleaned string. That fails
  // without a base, but against a base with a segmented path it yields the base without its
  // fragment.
  while (end > begin && is_c0_control_or_space(code_points[end - 1]))
    --end;
  std::u32string cleaned;
  cleaned.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = code_points[i];
    if (c != U'\t' && c != U'\n' && c != U'\r')
      cleaned.push_back(c);
  }
  // The parser keeps `base` as a plain pointer, so the base only has to live until this call
  // returns.
  return detail::UrlParser(std::move(cleaned), base).run();
}

}  // namespace krt::base
