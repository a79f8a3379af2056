/*
 * Converts between form-encoded text and name/value pairs. Parsing cuts the input at "&" and then
 * at the first "=" before it decodes the halves, so an encoded "%26" or "%3D" stays data and
 * splits nothing. Serialising encodes both halves and joins them with bare separators.
 */
#include <algorithm>

#include "base/url/code_points.h"
#include "base/url/percent_encoding.h"
#include "base/url/url.h"

namespace krt::base {

namespace {

// "+" stands for a space; percent-encoded bytes are decoded, and bytes that are not UTF-8
// become U+FFFD. A byte order mark is kept as a character.
std::string decode_form_component(std::string_view bytes) {
  std::string with_spaces(bytes);
  // This runs before percent-decoding, so that "%2B" still comes out as a literal "+".
  std::ranges::replace(with_spaces, '+', ' ');
  return detail::sanitize_utf8(detail::percent_decode(with_spaces));
}

std::string encode_form_component(std::string_view text) {
  return detail::utf8_percent_encode(detail::decode_utf8(text), detail::EncodeSet::kFormUrlencoded);
}

}  // namespace

FormPairs parse_form_urlencoded(std::string_view input) {
  FormPairs output;
  std::size_t start = 0;
  while (start <= input.size()) {
    auto end = input.find('&', start);
    if (end == std::string_view::npos)
      end = input.size();
    const std::string_view sequence = input.substr(start, end - start);
    start = end + 1;
    if (sequence.empty())
      continue;
    const auto equals = sequence.find('=');
    // Without "=", `equals` is npos and the whole piece is the name; "a=b=c" gives "a" and "b=c".
    const std::string_view name = sequence.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
    output.emplace_back(decode_form_component(name), decode_form_component(value));
  }
  return output;
}

std::string serialize_form_urlencoded(const FormPairs& pairs) {
  std::string output;
  for (const auto& [name, value] : pairs) {
    // Even a pair of empty strings writes "=", so non-empty output means a pair came before.
    if (!output.empty())
      output.push_back('&');
    output += encode_form_component(name);
    output.push_back('=');
    output += encode_form_component(value);
  }
  return output;
}

}  // namespace krt::base
