/*
 * Parses, prints and orders semantic versions. Numbers stay strings of digits throughout, so their
 * length is unlimited and nothing can overflow. Parsing peels the text from the back, first the
 * build metadata, then the pre-release, and leaves three numbers; a malformed part makes the whole
 * result empty. Comparison goes through the parts from the major number to the build metadata and
 * stops at the first difference.
 */
#include "updates/semantic_version.h"

#include <algorithm>

namespace krt::updates {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_character(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool is_all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, is_digit);
}

// A numeric identifier of the grammar: "0" or digits that do not start with "0".
bool is_numeric_identifier(std::string_view text) {
  return is_all_digits(text) && (text.size() == 1 || text.front() != '0');
}

// Empty parts are kept, and there is at least one part even for empty text: "1..2" gives "1", ""
// and "2". The callers depend on this to refuse doubled, leading and trailing dots.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::optional<std::vector<std::string>> parse_identifiers(std::string_view text,
                                                          bool numbers_without_leading_zero) {
  std::vector<std::string> identifiers;
  for (const std::string_view part : split(text, '.')) {
    if (part.empty() || !std::ranges::all_of(part, is_identifier_character)) {
      return std::nullopt;
    }
    // Pre-release identifiers set this flag, build identifiers do not: "01" is refused in the
    // first and accepted in the second. "0" and "01a" pass in both.
    if (numbers_without_leading_zero && is_all_digits(part) && !is_numeric_identifier(part)) {
      return std::nullopt;
    }
    identifiers.emplace_back(part);
  }
  return identifiers;
}

// Compares two runs of decimal digits by value, whatever their length.
std::weak_ordering compare_numbers(std::string_view a, std::string_view b) {
  const auto significant = [](std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
  };
  a = significant(a);
  b = significant(b);
  // Without leading zeros the longer run is the larger number, and runs of equal length compare as
  // text just as they do by value. So "9" ranks below "10" by length, and "007" is equivalent to
  // "7".
  if (a.size() != b.size()) {
    return a.size() <=> b.size();
  }
  return a.compare(b) <=> 0;
}

std::weak_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = is_all_digits(a);
  const bool b_numeric = is_all_digits(b);
  if (a_numeric && b_numeric) {
    return compare_numbers(a, b);
  }
  // A number ranks below an identifier with a letter or hyphen, whatever its value: "99" comes
  // before "1a".
  if (a_numeric != b_numeric) {
    return a_numeric ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  return a.compare(b) <=> 0;  // ASCII order
}

// Identifiers in turn; when one list begins the other, the shorter ranks lower.
std::weak_ordering compare_identifier_lists(const std::vector<std::string>& a,
                                            const std::vector<std::string>& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const auto order = compare_identifier(a[i], b[i]); order != 0) {
      return order;
    }
  }
  return a.size() <=> b.size();
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // Build metadata has to come off first because it may contain hyphens: in "1.0.0+a-b" the search
  // for "-" would otherwise find the one inside it. A second "+" ends up in the build part and is
  // refused there as a character.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) {
      return std::nullopt;
    }
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // The first "-" ends the version core: numbers never contain one, identifiers may.
  const std::size_t minus = text.find('-');
  if (minus != std::string_view::npos) {
    auto pre_release = parse_identifiers(text.substr(minus + 1), true);
    if (!pre_release) {
      return std::nullopt;
    }
    version.pre_release = std::move(*pre_release);
    text = text.substr(0, minus);
  }
  const auto numbers = split(text, '.');
  if (numbers.size() != 3 || !std::ranges::all_of(numbers, is_numeric_identifier)) {
    return std::nullopt;
  }
  version.major = numbers[0];
  version.minor = numbers[1];
  version.patch = numbers[2];
  return version;
}

// Removes every leading "v", not just one, so "vv1.2.3" becomes "1.2.3". A capital "V" stays and
// makes parsing fail, as does the empty text left from "v" alone.
std::string_view strip_leading_v(std::string_view text) {
  const std::size_t first = text.find_first_not_of('v');
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

std::optional<SemanticVersion> parse_version_after_v(std::string_view text) {
  return parse_semantic_version(strip_leading_v(text));
}

std::string to_string(const SemanticVersion& version) {
  std::string text = version.major + '.' + version.minor + '.' + version.patch;
  const auto append = [&text](char lead, const std::vector<std::string>& identifiers) {
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
      // The lead character goes before the first identifier only, and an empty list adds nothing:
      // "rc", "1" and build "5" give "-rc.1+5".
      text += i == 0 ? lead : '.';
      text += identifiers[i];
    }
  };
  append('-', version.pre_release);
  append('+', version.build);
  return text;
}

std::weak_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  for (const auto field :
       {&SemanticVersion::major, &SemanticVersion::minor, &SemanticVersion::patch}) {
    if (const auto order = compare_numbers(a.*field, b.*field); order != 0) {
      return order;
    }
  }
  // An empty pre-release ranks higher, so 1.0.0-rc.1 comes before 1.0.0. This must be settled
  // before the list comparison, which would put the empty list lower.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  if (const auto order = compare_identifier_lists(a.pre_release, b.pre_release); order != 0) {
    return order;
  }
  // Without build metadata ranks below with it, which the list comparison already gives:
  // the empty list begins every list and is shorter.
  return compare_identifier_lists(a.build, b.build);
}

}  // namespace krt::updates
