#include "documents/file_names.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/unicode.h"

namespace krt::documents {
namespace {

using base::equals_ignoring_ascii_case;

bool is_utf8_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The number of Unicode scalar values in well-formed UTF-8.
std::size_t count_scalar_values(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !is_utf8_continuation(c); }));
}

// The first `count` scalar values of well-formed UTF-8.
std::string_view first_scalar_values(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  while (end < text.size()) {
    if (!is_utf8_continuation(text[end])) {
      if (count == 0) {
        break;
      }
      --count;
    }
    ++end;
  }
  return text.substr(0, end);
}

// The longest start of well-formed UTF-8 that has at most `max_bytes` bytes and ends between
// two characters.
std::string_view first_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) {
    return text;
  }
  std::size_t end = max_bytes;
  while (end > 0 && is_utf8_continuation(text[end])) {
    --end;
  }
  return text.substr(0, end);
}

// The bytes of the first character of well-formed UTF-8.
std::size_t first_character_size(std::string_view text) {
  return first_scalar_values(text, 1).size();
}

// How many bytes a stem may have beside `other_bytes` bytes that stay whole, in a name of at
// most kSafeNameMaxBytes bytes; the first character of `stem` always stays.
std::size_t stem_byte_budget(std::string_view stem, std::size_t other_bytes) {
  const std::size_t left = other_bytes < kSafeNameMaxBytes ? kSafeNameMaxBytes - other_bytes : 0;
  return std::max(left, first_character_size(stem));
}

void drop_trailing_spaces_and_dots(std::string& text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
}

// A name whose extension alone leaves no room for the stem is cut at the end; the name must
// fit the file system more than it must keep its extension whole.
void fit_byte_limit(std::string& name) {
  if (name.size() > kSafeNameMaxBytes) {
    name.resize(first_bytes(name, kSafeNameMaxBytes).size());
    drop_trailing_spaces_and_dots(name);
  }
}

bool is_refused_ascii(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' ||
         c == '?' || c == '|';
}

// Replaces the characters that file systems of other systems refuse, and every control
// character (U+0000 to U+001F and U+007F to U+009F), by "_". `text` is well-formed UTF-8, in
// which U+0080 to U+009F are exactly the pairs C2 80 to C2 9F.
std::string replace_refused_characters(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_refused_ascii(c)) {
      result += '_';
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      result += '_';
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

// `text` without the white space at its start.
std::string_view without_leading_white_space(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  return trimmed.empty() ? trimmed
                         : text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

bool is_reserved_stem(std::string_view stem) {
  return std::any_of(kReservedNames.begin(), kReservedNames.end(), [&](std::string_view reserved) {
    return equals_ignoring_ascii_case(stem, reserved);
  });
}

}  // namespace

bool is_valid_id(std::string_view text) {
  if (text.empty() || text.size() > kMaxIdLength) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

std::string safe_file_name(std::string_view name) {
  const std::string text = base::replace_invalid_utf8(name);
  std::string_view last_component = text;
  if (const auto slash = last_component.find_last_of("/\\"); slash != std::string_view::npos) {
    last_component.remove_prefix(slash + 1);
  }
  // Characters that show as nothing go: "x<U+202E>fdp.desktop" shows as "xpotksed.pdf", and
  // "report<U+200B>.pdf" as "report.pdf" beside a file of that name.
  const std::string replaced =
      replace_refused_characters(base::remove_invisible_formatting(last_component));
  std::string_view trimmed = base::trim_white_space(replaced);
  while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) {
    trimmed.remove_suffix(1);
  }
  // Leading dots go, and the white space that each of them may have hidden: a name that starts
  // with a space hides its start in a file manager's list.
  while (!trimmed.empty() && trimmed.front() == '.') {
    trimmed = without_leading_white_space(trimmed.substr(1));
  }
  if (trimmed.empty()) {
    return std::string(kFallbackName);
  }

  const auto dot = trimmed.rfind('.');
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : trimmed.substr(dot);
  std::string stem(trimmed.substr(0, trimmed.size() - extension.size()));
  if (is_reserved_stem(stem)) {
    stem.insert(stem.begin(), '_');
  }
  // The extension decides how the desktop opens the file, so it is kept whole and the stem
  // gives way; one character of the stem always stays.
  const std::size_t extension_length = count_scalar_values(extension);
  const std::size_t stem_budget =
      extension_length + 1 >= kSafeNameBudget ? 1 : kSafeNameBudget - extension_length;
  // File systems count a name's length in bytes (255 at most), so a name of characters that
  // take several bytes each is cut further, between two characters.
  const std::size_t byte_budget = stem_byte_budget(stem, extension.size());
  const auto cut = [&](std::string_view whole) {
    return std::string(first_bytes(first_scalar_values(whole, stem_budget), byte_budget));
  };
  std::string result = cut(stem);
  if (result.size() < stem.size()) {
    // A cut can bring back what the steps above removed: spaces or dots at the stem's end, or
    // a device name ("CONX" cut to "CON"). Downloads may land on file systems that refuse both.
    drop_trailing_spaces_and_dots(result);
    if (result.empty()) {
      result = "_";
    } else if (is_reserved_stem(result)) {
      result = cut("_" + result);
    }
  }
  result += extension;
  fit_byte_limit(result);
  return result;
}

std::string numbered_file_name(std::string_view safe_name, unsigned long long n) {
  const auto dot = safe_name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = has_extension ? safe_name.substr(0, dot) : safe_name;
  const std::string_view extension = has_extension ? safe_name.substr(dot) : std::string_view{};
  const std::string number = " (" + std::to_string(n) + ")";
  std::string result(first_bytes(stem, stem_byte_budget(stem, number.size() + extension.size())));
  result += number;
  result += extension;
  fit_byte_limit(result);
  return result;
}

bool is_document_name(std::string_view name) {
  const std::string safe = safe_file_name(name);
  const auto dot = safe.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    return false;
  }
  const std::string_view extension = std::string_view(safe).substr(dot + 1);
  return std::any_of(
      kDocumentExtensions.begin(), kDocumentExtensions.end(),
      [&](std::string_view known) { return equals_ignoring_ascii_case(extension, known); });
}

}  // namespace krt::documents
