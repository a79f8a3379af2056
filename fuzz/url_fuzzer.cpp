// The URL parser with and without a base URL, the URL serialiser, origin patterns and the
// application/x-www-form-urlencoded parser and serialiser.
//
// Input: the text to parse; when it holds a NUL byte, what follows the first one is parsed
// first as the base URL and also used as an origin pattern.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/url/url.h"
#include "fuzz_support.h"

namespace {

using krt::base::FormPairs;
using krt::base::Url;
using krt::fuzz::fail;

// Serialising a parsed URL and parsing the result again gives the same URL.
void check_serialisation(const Url& url) {
  const std::string href = url.href();
  const auto reparsed = krt::base::parse_url(href);
  if (!reparsed) {
    fail("the serialisation of a parsed URL does not parse: " + href);
  }
  if (reparsed->href() != href) {
    fail("serialising is not stable: " + href + " became " + reparsed->href());
  }
  if (reparsed->origin() != url.origin()) {
    fail("the origin changed when the serialisation was parsed again: " + href);
  }
  const std::string without_fragment = url.href(true);
  if (!href.starts_with(without_fragment)) {
    fail("the serialisation without fragment is not a prefix of the whole one: " + href);
  }
  (void)url.pathname();
}

// Parsing the serialisation of parsed pairs gives the same pairs.
void check_form_urlencoded(std::string_view text) {
  const FormPairs pairs = krt::base::parse_form_urlencoded(text);
  const std::string serialised = krt::base::serialize_form_urlencoded(pairs);
  if (krt::base::parse_form_urlencoded(serialised) != pairs) {
    fail("form pairs changed when their serialisation was parsed again: " + serialised);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = krt::fuzz::as_text(data, size);
  const auto [input, second] = krt::fuzz::split_at_nul(text);
  check_form_urlencoded(text);

  std::optional<Url> base;
  if (second) {
    base = krt::base::parse_url(*second);
    if (base) {
      check_serialisation(*base);
    }
  }
  const auto url = krt::base::parse_url(input, base ? &*base : nullptr);
  if (url) {
    check_serialisation(*url);
    (void)krt::base::matches_origin_pattern(*url, second.value_or(""));
  }
  return 0;
}
