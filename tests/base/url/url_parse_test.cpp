// Behaviours of the parser the rest of the program relies on, named one by one. The
// web-platform-tests data in url_conformance_test.cpp covers the parser as a whole.

#include <gtest/gtest.h>

#include <string_view>

#include "base/url/url.h"

namespace krt::base {
namespace {

// One row of a parse table. Emptiness serves as the marker for "absent" in base and href only; an
// empty input would still be handed to the parser.
struct HrefCase {
  std::string_view input;
  std::string_view base;  // empty for none
  std::string_view href;  // empty when parsing fails
};

// Parses each input, against its base if it has one, and compares the serialised result. The
// ASSERT macros return from this helper alone, so a failed one skips the remaining rows of the
// table while the calling test carries on.
void expect_hrefs(std::initializer_list<HrefCase> cases) {
  for (const auto& test_case : cases) {
    // Every table shares the checks below, so a failure's line number does not tell which row
    // broke; the trace adds the input and base.
    SCOPED_TRACE(testing::Message()
                 << "input \"" << test_case.input << "\" base \"" << test_case.base << "\"");
    std::optional<Url> base;
    if (!test_case.base.empty()) {
      base = parse_url(test_case.base);
      ASSERT_TRUE(base.has_value());
    }
    const auto url = parse_url(test_case.input, base ? &*base : nullptr);
    if (test_case.href.empty()) {
      // The streamed href is evaluated only when the expectation fails, which is exactly when url
      // holds a value to dereference.
      EXPECT_FALSE(url.has_value()) << url->href();
    } else {
      ASSERT_TRUE(url.has_value());
      EXPECT_EQ(url->href(), test_case.href);
    }
  }
}

TEST(UrlParse, Ipv4ShorthandHexAndOctalForms) {
  expect_hrefs({
      {"http://127.1/", "", "http://127.0.0.1/"},
      {"http://0x7f.1/", "", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "", "http://127.0.0.1/"},
      {"http://2130706433/", "", "http://127.0.0.1/"},
      {"http://0x7F000001./", "", "http://127.0.0.1/"},
      {"http://1.2.3.4.5/", "", ""},
      {"http://256.0.0.1/", "", ""},
      {"http://1.2.3.09/", "", ""},
      {"http://4294967296/", "", ""},
      {"http://example.0x/", "", ""},
      {"http://1.2.3.4x/", "", "http://1.2.3.4x/"},
  });
}

// Only the longest run of zero pieces is shortened, and the first one on a tie. 1:0:0:2::3:0
// stands for 1:0:0:2:0:0:3:0, so the "::" moves to the front run and the other zeros are written
// out. An embedded IPv4 tail becomes two hex pieces: 192.168 is c0a8 and 0.1 is 1.
TEST(UrlParse, Ipv6IsCompressedAndLowerCased) {
  expect_hrefs({
      {"http://[0:0:0:0:0:0:0:1]/", "", "http://[::1]/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "", "http://[2001:db8::1:0:0:1]/"},
      {"http://[1:0:0:2::3:0]/", "", "http://[1::2:0:0:3:0]/"},
      {"http://[::ffff:192.168.0.1]/", "", "http://[::ffff:c0a8:1]/"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "", ""},
      {"http://[1::2::3]/", "", ""},
      {"http://[::1/", "", ""},
  });
}

// Decoding comes before the host check: %41 becomes A and is then lower-cased, while %20 becomes a
// space, which a host may not contain. The sc scheme is not special, so its host keeps both its
// case and its escapes. The c of the first input is written \x63 because a plain c would be read
// as part of the \xBC escape.
TEST(UrlParse, DomainsGoThroughIdnaAndPercentDecoding) {
  expect_hrefs({
      {"https://B\xC3\xBC\x63her.example/", "", "https://xn--bcher-kva.example/"},
      {"https://%41.example/", "", "https://a.example/"},
      {"https://ex%20ample/", "", ""},
      {"https://a<b/", "", ""},
      {"sc://A%20b/", "", "sc://A%20b/"},
  });
}

// A truncated sequence gives one replacement character, not one per byte: \xE2\x82 becomes a
// single %EF%BF%BD. In a host the replacement makes parsing fail. The literals are split after
// \xFF because a following b or a would count as a further hex digit.
TEST(UrlParse, InvalidUtf8BecomesReplacementCharacter) {
  expect_hrefs({
      {"http://example.com/a\xFF"
       "b?\xC3#\xE2\x82",
       "", "http://example.com/a%EF%BF%BDb?%EF%BF%BD#%EF%BF%BD"},
      {"http://ex\xFF"
       "ample.com/",
       "", ""},
  });
}

// A lone query replaces the old one and drops the base's fragment. A base with an opaque path,
// such as mailto, accepts nothing but a fragment. Going up with ".." never removes a drive letter,
// and backslashes act as slashes under special schemes, so two of them start a host.
TEST(UrlParse, RelativeReferencesResolveAgainstTheBase) {
  expect_hrefs({
      {"../c?x#y", "https://h/a/b/", "https://h/a/c?x#y"},
      {"//other/p", "https://h/a", "https://other/p"},
      {"?q", "https://h/a?old#f", "https://h/a?q"},
      {"#f", "mailto:someone@example.com", "mailto:someone@example.com#f"},
      {"x", "mailto:someone@example.com", ""},
      {"x", "", ""},
      {"/..", "file:///C:/dir/", "file:///C:/"},
      {"\\\\server\\share", "http://h/", "http://server/share"},
  });
}

// The old "C|" spelling turns into "C:", but the letter's case is kept, as c:/x shows. localhost
// is dropped in favour of an empty host.
TEST(UrlParse, FileUrlsNormaliseDriveLettersAndLocalhost) {
  expect_hrefs({
      {"file:///C|/demo", "", "file:///C:/demo"},
      {"file://localhost/etc/hosts", "", "file:///etc/hosts"},
      {"file:c:\\dir\\..\\x", "", "file:///c:/x"},
  });
}

TEST(UrlParse, RecordFieldsAndOrigin) {
  const auto url = parse_url("HTTPS://u:p@Example.COM:8443/a/./b/../c?q=1#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "u");
  EXPECT_EQ(url->password, "p");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->pathname(), "/a/c");
  EXPECT_EQ(url->query, "q=1");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->origin(), "https://example.com:8443");
  // Passing true leaves out the fragment; credentials and the non-default port stay, although the
  // origin above omits the credentials.
  EXPECT_EQ(url->href(true), "https://u:p@example.com:8443/a/c?q=1");

  // A port equal to the scheme's default is stored as no port, so code reading the field must fall
  // back to default_port.
  const auto default_port_url = parse_url("http://example.com:80/");
  ASSERT_TRUE(default_port_url.has_value());
  EXPECT_FALSE(default_port_url->port.has_value());

  // Without a slash after the scheme the rest is one opaque string, with no host and hence no
  // origin to share: it serialises as "null".
  const auto opaque = parse_url("krt:reader?book=1");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_TRUE(opaque->has_opaque_path);
  EXPECT_EQ(opaque->opaque_path, "reader");
  EXPECT_FALSE(opaque->host.has_value());
  EXPECT_EQ(opaque->origin(), "null");
}

// The origin comes from parsing the blob's path as a URL of its own, which also drops the default
// port 443. An inner file URL still parses, but yields "null".
TEST(UrlParse, BlobUrlsTakeTheOriginOfTheirInnerHttpUrl) {
  const auto blob = parse_url("blob:https://example.com:443/0d3c4b5a");
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(blob->origin(), "https://example.com");
  const auto file_blob = parse_url("blob:file:///tmp/x");
  ASSERT_TRUE(file_blob.has_value());
  EXPECT_EQ(file_blob->origin(), "null");
}

// file is a special scheme and still has no default port, so callers must handle the empty result
// for it just as for an unknown scheme.
TEST(UrlParse, DefaultPorts) {
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("ws"), 80);
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  EXPECT_FALSE(default_port("file").has_value());
  EXPECT_FALSE(default_port("krt").has_value());
}

}  // namespace
}  // namespace krt::base
