/*
 * Turns IPv4 and IPv6 text into numbers and back. ends_in_a_number and parse_ipv4 share one
 * splitter and one number parser, and both ignore a single trailing dot, so they agree on which
 * label is last. The IPv6 parser moves a cursor over the text, stores pieces from the left and,
 * once it knows how many there are, shifts those after "::" to the right end. Parse failures come
 * back as an empty optional.
 */
#include "base/url/ip_address.h"

#include <utility>
#include <vector>

#include "base/url/code_points.h"

namespace krt::base::detail {

namespace {

// Any part above this cannot be part of a valid address; parsing stops growing the value there
// so that long digit strings cannot overflow.
constexpr std::uint64_t kIpv4NumberCeiling = std::uint64_t{1} << 40;

struct Ipv4Number {
  std::uint64_t value = 0;
};

// The IPv4 number parser: "0x" or "0X" selects hex, a leading "0" octal, anything else decimal.
// "0x" alone is zero.
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  if (input.empty())
    return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    // A lone "0" is too short to get here and stays decimal, while "08" is read as octal and fails
    // at the 8.
    input.remove_prefix(1);
    radix = 8;
  }
  Ipv4Number number;
  for (const char ch : input) {
    const auto c = static_cast<char32_t>(static_cast<unsigned char>(ch));
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = hex_digit_value(c);
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - U'0') < radix) {
      digit = static_cast<unsigned>(c - U'0');
    } else {
      return std::nullopt;
    }
    // Growth stops at 2^40 or just above, which is still over the largest limit in parse_ipv4
    // (2^32), so the number is rejected there. Later digits are still checked against the radix.
    if (number.value < kIpv4NumberCeiling)
      number.value = number.value * radix + digit;
  }
  return number;
}

// Gives at least one part, even for empty input, so callers may use back() unchecked. "1.2."
// yields "1", "2" and an empty part. The parts are views into the caller's text.
std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1)
      return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (last.empty())
    return false;
  // A label of digits counts even when the number parser refuses it. "09" is bad octal, but it
  // must return true here so that parse_host fails instead of keeping the name as a domain.
  bool all_digits = true;
  for (const char c : last)
    all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
  if (all_digits)
    return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1)
    parts.pop_back();
  if (parts.size() > 4)
    return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number)
      return std::nullopt;
    numbers.push_back(number->value);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255)
      return std::nullopt;
  }
  // The last number fills every byte the earlier parts left: 256^(5 - count) values.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit)
    return std::nullopt;
  // For "10.1.258" the limit is 2^16, and 258 + (1 << 16) + (10 << 24) is 10.1.1.2.
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFFU);
    if (shift != 0)
      out.push_back('.');
  }
  return out;
}

namespace {

// A cursor over the text of an IPv6 address, with the URL Standard's "c" and "remaining".
class Ipv6Cursor {
 public:
  explicit Ipv6Cursor(std::u32string_view input) : input_(input) {}
  // Past the end this is kEof, which matches no digit or separator, so the parsers need no bounds
  // checks of their own.
  char32_t c() const { return pointer_ < input_.size() ? input_[pointer_] : kEof; }
  char32_t next() const { return pointer_ + 1 < input_.size() ? input_[pointer_ + 1] : kEof; }
  void advance(std::size_t count = 1) { pointer_ += count; }
  void back(std::size_t count) { pointer_ -= count; }

 private:
  std::u32string_view input_;
  std::size_t pointer_ = 0;
};

// Reads the dotted IPv4 tail of an IPv6 address into two pieces starting at `piece_index`.
bool parse_ipv4_in_ipv6(Ipv6Cursor& cursor, Ipv6Address& address, std::size_t& piece_index) {
  int numbers_seen = 0;
  while (cursor.c() != kEof) {
    if (numbers_seen > 0) {
      if (cursor.c() != U'.' || numbers_seen >= 4)
        return false;
      cursor.advance();
    }
    if (!is_ascii_digit(cursor.c()))
      return false;
    // Empty until a digit is read, which tells "no digit yet" from a zero already seen: "0" passes
    // and "01" fails.
    std::optional<unsigned> ipv4_piece;
    while (is_ascii_digit(cursor.c())) {
      const auto number = static_cast<unsigned>(cursor.c() - U'0');
      // A part of more than one digit may not start with zero.
      if (ipv4_piece == 0U)
        return false;
      ipv4_piece = ipv4_piece ? *ipv4_piece * 10 + number : number;
      if (*ipv4_piece > 255)
        return false;
      cursor.advance();
    }
    // Two numbers share one piece, high byte first: 192.168 gives 192 * 256 + 168 = 0xC0A8.
    address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100U + *ipv4_piece);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4)
      ++piece_index;
  }
  return numbers_seen == 4;
}

// Moves the pieces after a "::" to the end of the address, leaving zeros in the gap.
void expand_compression(Ipv6Address& address, std::size_t piece_index, std::size_t compress) {
  // For "1::2" the pieces are 1, 0, 2 with `compress` 2 and `piece_index` 3, so one swap moves the
  // 2 from index 2 to index 7. Going from the right keeps pieces that have not moved yet from
  // being overwritten, and each swap brings a zero back into the gap.
  std::size_t swaps = piece_index - compress;
  piece_index = 7;
  while (piece_index != 0 && swaps > 0) {
    std::swap(address[piece_index], address[compress + swaps - 1]);
    --piece_index;
    --swaps;
  }
}

}  // namespace

std::optional<Ipv6Address> parse_ipv6(std::u32string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  Ipv6Cursor cursor(input);
  if (cursor.c() == U':') {
    if (cursor.next() != U':')
      return std::nullopt;
    cursor.advance(2);
    // The "::" itself takes up one zero piece, here index 0, and `compress` marks the piece after
    // it.
    compress = ++piece_index;
  }
  while (cursor.c() != kEof) {
    if (piece_index == 8)
      return std::nullopt;
    if (cursor.c() == U':') {
      if (compress)
        return std::nullopt;
      cursor.advance();
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Four hex digits are the most a 16-bit piece can hold; a fifth is neither ":" nor the end and
    // fails below.
    while (length < 4 && is_ascii_hex_digit(cursor.c())) {
      value = value * 0x10 + hex_digit_value(cursor.c());
      cursor.advance();
      ++length;
    }
    if (cursor.c() == U'.') {
      if (length == 0)
        return std::nullopt;
      // The digits were read as hex but belong to a decimal IPv4 part, so the cursor goes back to
      // read them again. The tail fills two pieces, hence the index limit of 6.
      cursor.back(length);
      if (piece_index > 6)
        return std::nullopt;
      if (!parse_ipv4_in_ipv6(cursor, address, piece_index))
        return std::nullopt;
      break;
    }
    if (cursor.c() == U':') {
      cursor.advance();
      // A single ":" at the end is an error. In "1::" the second colon is still ahead at this
      // point, so that form passes.
      if (cursor.c() == kEof)
        return std::nullopt;
    } else if (cursor.c() != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    expand_compression(address, piece_index, *compress);
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

namespace {

// The first index of the longest run of zero pieces, if a run of at least two exists.
std::optional<std::size_t> compressed_piece_index(const Ipv6Address& address) {
  std::optional<std::size_t> longest_index;
  // Starting at 1 keeps a single zero piece from being compressed, and the strict comparisons
  // below let the earlier run win a tie.
  std::size_t longest_size = 1;
  std::optional<std::size_t> found_index;
  std::size_t found_size = 0;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (address[i] != 0) {
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index.reset();
      found_size = 0;
    } else {
      if (!found_index)
        found_index = i;
      ++found_size;
    }
  }
  // A run that reaches the last piece has no non-zero piece after it to close it, so it is
  // compared here.
  if (found_size > longest_size)
    return found_index;
  return longest_index;
}

}  // namespace

std::string serialize_ipv6(const Ipv6Address& address) {
  constexpr char kLowerHexDigits[] = "0123456789abcdef";
  std::string out;
  const auto compress = compressed_piece_index(address);
  bool ignore_zero = false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (ignore_zero && address[i] == 0)
      continue;
    ignore_zero = false;
    if (compress == i) {
      // After index 0 the piece before has already written one ":", so one more completes the
      // "::".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    // The empty check makes a zero piece print as "0"; other values come out without leading
    // zeros.
    for (unsigned value = address[i]; value != 0 || piece.empty(); value >>= 4) {
      piece.insert(piece.begin(), kLowerHexDigits[value & 0xF]);
    }
    out += piece;
    if (i != 7)
      out.push_back(':');
  }
  return out;
}

}  // namespace krt::base::detail
