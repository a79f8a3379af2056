// Runs the web-platform-tests URL data (tests/data/urltestdata.json and
// urlencoded-parser-data.json) against the parser. Every case must pass unless it is listed in
// kKnownExceptions with the reason; a listed case that starts passing fails the test too, so
// the list cannot go stale.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "base/url/url.h"

namespace krt::base {
namespace {

using nlohmann::json;

// Inputs (of urltestdata.json) whose expected result this parser does not produce, and why.
// All of them are places where this test data and the revision of the URL Standard the parser
// follows disagree.
constexpr std::string_view kAsciiDomainReason =
    "the URL Standard keeps an ASCII domain, lower-cased, even when ToASCII would reject one of "
    "its labels (here invalid Punycode); this test data still expects a failure";
constexpr std::string_view kOpaqueSpaceReason =
    "the URL Standard keeps spaces at the end of an opaque path and percent-encodes the last "
    "one before \"?\" or \"#\" (\"opaque %20?hi\"); this test data expects them removed";
const std::map<std::string, std::string_view, std::less<>> kKnownExceptions = {
    {"http://a.b.c.xn--pokxncvks", kAsciiDomainReason},
    {"http://10.0.0.xn--pokxncvks", kAsciiDomainReason},
    {"http://a.b.c.XN--pokxncvks", kAsciiDomainReason},
    {"http://a.b.c.Xn--pokxncvks", kAsciiDomainReason},
    {"http://10.0.0.XN--pokxncvks", kAsciiDomainReason},
    {"http://10.0.0.xN--pokxncvks", kAsciiDomainReason},
    {"file://xn--/p", kAsciiDomainReason},
    {"https://xn--/", kAsciiDomainReason},
    {"non-special:opaque  ?hi", kOpaqueSpaceReason},
    {"non-special:opaque  #hi", kOpaqueSpaceReason},
};

json load_json(std::string_view file_name) {
  const std::string path = std::string(KRT_TEST_DATA_DIR) + "/" + std::string(file_name);
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    ADD_FAILURE() << "cannot open " << path;
    return json::array();
  }
  std::stringstream text;
  text << stream.rdbuf();
  return json::parse(text.str());
}

// The getters of the URL class of the URL Standard, computed from the record.
std::map<std::string, std::string> api_getters(const Url& url) {
  const std::string hostname = url.host.value_or("");
  const std::string port = url.port ? std::to_string(*url.port) : "";
  const std::string query = url.query.value_or("");
  const std::string fragment = url.fragment.value_or("");
  return {
      {"href", url.href()},
      {"origin", url.origin()},
      {"protocol", url.scheme + ":"},
      {"username", url.username},
      {"password", url.password},
      {"host", port.empty() ? hostname : hostname + ":" + port},
      {"hostname", hostname},
      {"port", port},
      {"pathname", url.pathname()},
      {"search", query.empty() ? "" : "?" + query},
      {"hash", fragment.empty() ? "" : "#" + fragment},
  };
}

// Parses the case's input against its base the way `new URL(input, base)` does: a base that
// does not parse makes the whole case a failure.
std::optional<Url> parse_case(const json& test_case) {
  const std::string input = test_case.at("input").get<std::string>();
  if (test_case.at("base").is_null())
    return parse_url(input);
  const auto base = parse_url(test_case.at("base").get<std::string>());
  if (!base)
    return std::nullopt;
  return parse_url(input, &*base);
}

// Empty when the case passes, otherwise what went wrong.
std::string check_url_case(const json& test_case) {
  const auto url = parse_case(test_case);
  const bool expect_failure = test_case.value("failure", false);
  if (!url)
    return expect_failure ? "" : "parse failed";
  if (expect_failure)
    return "parsed to " + url->href() + " instead of failing";
  std::string problems;
  for (const auto& [getter, actual] : api_getters(*url)) {
    if (!test_case.contains(getter))
      continue;
    const std::string expected = test_case.at(getter).get<std::string>();
    if (actual != expected)
      problems += getter + ": \"" + actual + "\" != \"" + expected + "\"; ";
  }
  // Serialising and parsing again must give the same URL.
  const auto reparsed = parse_url(url->href());
  if (!reparsed || reparsed->href() != url->href())
    problems += "href does not round-trip; ";
  return problems;
}

std::string describe(const json& test_case) {
  std::string text = "input " + test_case.at("input").dump();
  if (!test_case.at("base").is_null())
    text += " base " + test_case.at("base").dump();
  return text;
}

TEST(UrlConformance, UrlTestData) {
  const json cases = load_json("urltestdata.json");
  int total = 0;
  int passed = 0;
  int excepted = 0;
  std::set<std::string, std::less<>> seen_exceptions;
  for (const json& test_case : cases) {
    if (test_case.is_string())
      continue;  // a comment
    ++total;
    const std::string input = test_case.at("input").get<std::string>();
    const std::string problems = check_url_case(test_case);
    if (kKnownExceptions.contains(input)) {
      seen_exceptions.insert(input);
      if (problems.empty()) {
        ADD_FAILURE() << describe(test_case) << " is a known exception but now passes";
      } else {
        ++excepted;
      }
    } else if (!problems.empty()) {
      ADD_FAILURE() << describe(test_case) << ": " << problems;
    } else {
      ++passed;
    }
  }
  for (const auto& [input, reason] : kKnownExceptions) {
    if (!seen_exceptions.contains(input))
      ADD_FAILURE() << "known exception not in data: " << input;
  }
  // The data has several hundred cases; a much smaller count means it was not read.
  EXPECT_GT(total, 800);
  EXPECT_EQ(passed + excepted, total);
  RecordProperty("total", total);
  RecordProperty("passed", passed);
  RecordProperty("known_exceptions", excepted);
  std::cout << "urltestdata.json: " << total << " cases, " << passed << " passed, " << excepted
            << " known exceptions\n";
}

TEST(UrlConformance, UrlencodedParserData) {
  const json cases = load_json("urlencoded-parser-data.json");
  int total = 0;
  int passed = 0;
  for (const json& test_case : cases) {
    if (test_case.is_string())
      continue;
    ++total;
    const std::string input = test_case.at("input").get<std::string>();
    FormPairs expected;
    for (const json& pair : test_case.at("output")) {
      expected.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
    const FormPairs actual = parse_form_urlencoded(input);
    if (actual == expected) {
      ++passed;
    } else {
      ADD_FAILURE() << "input " << test_case.at("input").dump() << " parsed to "
                    << json(actual).dump() << " instead of " << json(expected).dump();
    }
  }
  EXPECT_GT(total, 20);
  EXPECT_EQ(passed, total);
  std::cout << "urlencoded-parser-data.json: " << total << " cases, " << passed << " passed\n";
}

}  // namespace
}  // namespace krt::base
