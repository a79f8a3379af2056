/*
 * Turns the list of shelved documents into tab-separated text and back. Writing puts a header and
 * a usage line before one line per document. Reading walks the text with one offset that moves
 * from line to line, and takes the text whole or not at all: the first check that fails ends the
 * parse without a list. A parsed list holds copies of its strings, so the text need not outlive
 * it.
 */
#include "documents/shelf_list.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <set>

#include "base/origin_directory.h"
#include "base/unicode.h"
#include "documents/file_names.h"

namespace krt::documents {
namespace {

constexpr std::string_view kHeader = "krt-shelf 1";
constexpr std::size_t kFields = 8;

using Clock = std::chrono::system_clock;

std::int64_t nanoseconds_of(Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// The whole text has to be the number: "12 ", "+5" and an empty field are refused, as is a value
// out of range for Number. A minus sign passes only for signed types, so a time before 1970 can be
// read but a negative size cannot.
template <typename Number>
std::optional<Number> number_of(std::string_view text) {
  Number number{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return number;
}

// The next line of `text` from `at` on, without its line end; nothing at the end of the text
// or for a last line without one.
std::optional<std::string_view> next_line(std::string_view text, std::size_t& at) {
  const std::size_t end = text.find('\n', at);
  // A text cut off within its last line is caught here; `at` then stays where it was.
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view line = text.substr(at, end - at);
  at = end + 1;
  return line;
}

bool is_shown_name(std::string_view name) {
  if (name.empty() || !base::is_valid_utf8(name)) {
    return false;
  }
  for (const char c : name) {
    // The cast matters where char is signed: the bytes of "ß" would be negative there and count as
    // below 0x20.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '/') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string shelf_list_text(const ShelfList& list) {
  std::string text(kHeader);
  text += '\n';
  text += std::to_string(list.usage.total) + ' ' + std::to_string(list.usage.kept) + ' ' +
          std::to_string(list.usage.limit) + '\n';
  for (const RecentDocument& document : list.documents) {
    // These seven fields each end in a tab; the name follows without one and makes the eighth of
    // kFields.
    for (const std::string& field :
         {document.server, document.document_id, document.version_id, std::to_string(document.size),
          std::to_string(nanoseconds_of(document.opened)),
          std::to_string(nanoseconds_of(document.stored)),
          std::string(document.kept ? "1" : "0")}) {
      text += field;
      text += '\t';
    }
    text += document.file_name;
    text += '\n';
  }
  return text;
}

std::optional<ShelfList> parse_shelf_list(std::string_view text) {
  std::size_t at = 0;
  // An empty text gives no line, which also compares unequal to the header.
  if (next_line(text, at) != kHeader) {
    return std::nullopt;
  }
  const auto usage_line = next_line(text, at);
  if (!usage_line) {
    return std::nullopt;
  }
  ShelfList list;
  {
    const std::size_t first = usage_line->find(' ');
    const std::size_t second =
        first == std::string_view::npos ? first : usage_line->find(' ', first + 1);
    if (second == std::string_view::npos) {
      return std::nullopt;
    }
    // For "10 4 100", `first` is 2 and `second` is 4, which gives 10, 4 and 100. A third space
    // would end up in the limit, where number_of refuses it.
    const auto total = number_of<std::uint64_t>(usage_line->substr(0, first));
    const auto kept = number_of<std::uint64_t>(usage_line->substr(first + 1, second - first - 1));
    const auto limit = number_of<std::uint64_t>(usage_line->substr(second + 1));
    if (!total || !kept || !limit) {
      return std::nullopt;
    }
    list.usage = CacheUsage{.total = *total, .kept = *kept, .limit = *limit, .removed = false};
  }
  // The servers seen: each origin is checked once, however many documents it has.
  std::set<std::string, std::less<>> servers;
  while (at < text.size()) {
    const auto line = next_line(text, at);
    if (!line) {
      return std::nullopt;
    }
    std::array<std::string_view, kFields> fields{};
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < kFields; ++i) {
      const std::size_t tab = line->find('\t', start);
      if (tab == std::string_view::npos) {
        return std::nullopt;
      }
      fields[i] = line->substr(start, tab - start);
      start = tab + 1;
    }
    // The name takes all that is left, so a surplus tab ends up in it and is refused by
    // is_shown_name.
    fields[kFields - 1] = line->substr(start);
    const auto [server, document, version, size_text, opened_text, stored_text, kept_text, name] =
        fields;
    if (!servers.contains(server)) {
      const auto directory = base::origin_directory_name(server);
      // The round trip admits only the spelling of an origin that its directory name leads back
      // to, not another spelling that shares the directory.
      if (!directory || base::origin_of_directory_name(*directory) != server) {
        return std::nullopt;
      }
      servers.emplace(server);
    }
    const auto size = number_of<std::uint64_t>(size_text);
    const auto opened = number_of<std::int64_t>(opened_text);
    const auto stored = number_of<std::int64_t>(stored_text);
    if (!is_valid_id(document) || !is_valid_id(version) || !size || !opened || !stored ||
        (kept_text != "0" && kept_text != "1") || !is_shown_name(name)) {
      return std::nullopt;
    }
    const auto time_of = [](std::int64_t nanoseconds) {
      return Clock::time_point(
          std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds)));
    };
    list.documents.push_back(RecentDocument{
        .document_id = std::string(document),
        .version_id = std::string(version),
        .file_name = std::string(name),
        .size = *size,
        .opened = time_of(*opened),
        .stored = time_of(*stored),
        .server = std::string(server),
        .kept = kept_text == "1",
    });
  }
  return list;
}

}  // namespace krt::documents
