#include "sign_in/callback_request.h"

#include <vector>

#include "base/ascii.h"
#include "base/unicode.h"
#include "base/url/url.h"

namespace krt::sign_in {

namespace {

constexpr std::string_view kCallbackPath = "/callback";
constexpr std::string_view kEndOfHead = "\r\n\r\n";

// One line of `text` starting at `start`: the text up to the next LF, without that LF and
// without one CR directly before it. `complete` tells whether an LF ended the line.
struct Line {
  std::string_view text;
  std::size_t next = std::string_view::npos;
  bool complete = false;
};

Line line_at(std::string_view text, std::size_t start) {
  const auto lf = text.find('\n', start);
  if (lf == std::string_view::npos) {
    return {text.substr(start), std::string_view::npos, false};
  }
  std::string_view line = text.substr(start, lf - start);
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  return {line, lf + 1, true};
}

// Splits at every single space, so that two spaces in a row give an empty field.
std::vector<std::string_view> split_at_spaces(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const auto space = line.find(' ', start);
    if (space == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, space - start));
    start = space + 1;
  }
}

std::string_view trim_spaces_and_tabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

enum class HostHeader { Absent, Expected, Other };

// Looks at the complete header lines after the request line, up to the empty line that ends
// the head. A line cut off by the size limit is not a header and is not looked at.
HostHeader find_host_header(std::string_view text, std::size_t headers_start,
                            std::string_view expected_host) {
  HostHeader found = HostHeader::Absent;
  std::size_t start = headers_start;
  while (start != std::string_view::npos && start < text.size()) {
    const Line line = line_at(text, start);
    if (!line.complete || line.text.empty()) {
      break;
    }
    start = line.next;
    const auto colon = line.text.find(':');
    if (colon == std::string_view::npos ||
        !base::equals_ignoring_ascii_case(trim_spaces_and_tabs(line.text.substr(0, colon)),
                                          "host")) {
      continue;
    }
    if (trim_spaces_and_tabs(line.text.substr(colon + 1)) != expected_host) {
      return HostHeader::Other;
    }
    found = HostHeader::Expected;
  }
  return found;
}

// The value of the first pair named `name`; later pairs of that name do not count.
std::optional<std::string> first_value(const base::FormPairs& pairs, std::string_view name) {
  for (const auto& [pair_name, value] : pairs) {
    if (pair_name == name) {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<SignInResult> judge_callback_request(std::string_view head,
                                                   std::uint16_t listener_port) {
  const std::string text = base::replace_invalid_utf8(head);
  if (text.empty()) {
    return std::nullopt;
  }
  const Line request_line = line_at(text, 0);
  const auto fields = split_at_spaces(request_line.text);
  if (fields.size() < 2 || fields[0] != "GET") {
    return std::nullopt;
  }

  const std::string expected_host = "127.0.0.1:" + std::to_string(listener_port);
  const HostHeader host = find_host_header(text, request_line.next, expected_host);
  if (host == HostHeader::Other) {
    return std::nullopt;
  }
  // Browsers always send a Host header near the top of the head. A head that was cut off by
  // the size limit before one could be seen may be hiding a foreign host behind a long
  // request line, so it is refused rather than let through unchecked.
  if (host == HostHeader::Absent && head.size() >= kRequestHeadLimit &&
      head.find(kEndOfHead) == std::string_view::npos) {
    return std::nullopt;
  }

  std::string address = "http://127.0.0.1";
  address += fields[1];
  const auto url = base::parse_url(address);
  if (!url || url->has_opaque_path || url->pathname() != kCallbackPath) {
    return std::nullopt;
  }

  const base::FormPairs pairs = base::parse_form_urlencoded(url->query.value_or(""));
  auto to = first_value(pairs, "to");
  if (!to || (*to != "auth" && *to != "open")) {
    return std::nullopt;
  }
  return SignInResult{std::move(*to), first_value(pairs, "token"), first_value(pairs, "error")};
}

}  // namespace krt::sign_in
