#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/url/url.h"

// The basic URL parser of the URL Standard, without state override: one member function per
// state, each returning false when the input is not a URL. The states are spread over
// url_parser.cpp (start, scheme and relative states), url_parser_authority.cpp (authority,
// host and port) and url_parser_path.cpp (file, path, query and fragment states).
namespace krt::base::detail {

enum class ParserState {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

class UrlParser {
 public:
  // `input` has already been decoded and stripped of surrounding C0 controls and spaces and of
  // every tab and newline.
  UrlParser(std::u32string input, const Url* base);

  std::optional<Url> run();

 private:
  bool run_state();

  // The code point under the pointer, or kEof past the end (or before the start).
  char32_t c() const;
  // Whether the input after the pointer starts with `prefix`.
  bool remaining_starts_with(std::u32string_view prefix) const;
  // Whether the input from the pointer on starts with a Windows drive letter ("c:", "c|",
  // followed by the end, "/", "\", "?" or "#").
  bool rest_starts_with_windows_drive_letter() const;
  bool is_special() const { return url_.is_special(); }
  // "/" always ends a path segment or an authority; "\" does too in special URLs.
  bool is_slash_for_url(char32_t c) const { return c == U'/' || (is_special() && c == U'\\'); }
  void back() { --pointer_; }
  // Copies the authority (credentials, host and port) of the base URL.
  void copy_base_authority();
  void shorten_path();

  bool scheme_start_state();
  bool scheme_state();
  bool no_scheme_state();
  bool special_relative_or_authority_state();
  bool path_or_authority_state();
  bool relative_state();
  bool relative_slash_state();
  bool special_authority_slashes_state();
  bool special_authority_ignore_slashes_state();
  bool authority_state();
  bool host_state();
  bool port_state();
  bool file_state();
  bool file_slash_state();
  bool file_host_state();
  bool path_start_state();
  bool path_state();
  bool opaque_path_state();
  bool query_state();
  bool fragment_state();

  void end_path_segment();
  void take_userinfo();

  std::u32string input_;
  const Url* base_;
  Url url_;
  ParserState state_ = ParserState::kSchemeStart;
  std::u32string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  // Signed: several states step back one code point before the first one.
  std::ptrdiff_t pointer_ = 0;
};

// Whether `scheme` is one of the special schemes (ftp, file, http, https, ws, wss).
bool is_special_scheme(std::string_view scheme);

// An ASCII letter followed by ":" or "|"; the normalised form has ":".
bool is_windows_drive_letter(std::u32string_view text);
bool is_normalized_windows_drive_letter(std::string_view text);

}  // namespace krt::base::detail
