/*
 * Checks how the local listener for a browser sign-in judges the head of an HTTP request: either
 * it yields a result with its target, token and error, or the request is refused. The main test is
 * a table of raw heads, accepted ones first, then bad request lines, then bad Host headers. The
 * remaining tests cover heads that are cut off at the size limit, short heads without a Host
 * header, and the port that the Host header must name.
 */
#include "sign_in/callback_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace krt::sign_in {
namespace {

// Must stay equal to the port written out in browser_head and in the raw heads below, or the
// accepted cases that carry a Host header would be refused.
constexpr std::uint16_t kPort = 41234;

// An absent token or error is nullopt, while one that is present without a value is an empty
// string; the comparisons keep the two apart.
SignInResult result(std::string to, std::optional<std::string> token,
                    std::optional<std::string> error) {
  return SignInResult{std::move(to), std::move(token), std::move(error)};
}

// A request head the way a browser sends it, with the listener's own Host header.
std::string browser_head(std::string_view request_line) {
  // Ends with the blank line that closes a head, so these cases are complete requests and differ
  // in their request line alone.
  return std::string(request_line) + "\r\nHost: 127.0.0.1:41234\r\nAccept: text/html\r\n\r\n";
}

struct Case {
  const char* name;
  std::string head;
  // nullopt means that the request must be refused.
  std::optional<SignInResult> expected;
};

TEST(JudgeCallbackRequest, DecidesByRequestLineAndHost) {
  // The UTF-8 bytes of U+FFFD. In %C3%28 the first byte starts a sequence that the second cannot
  // continue, so only the first is replaced and "(" remains. Token and error values are repaired
  // this way, while the same damage in the path or in "to" leaves no match and the request is
  // refused.
  const std::string replacement = "\xEF\xBF\xBD";
  // A plus has to become a space before percent-decoding: "a+b%2Bc" gives "a b+c", and the other
  // order would turn the encoded plus into a space too. In a new case with a raw byte, the
  // character after the \x escape must not be a hex digit, because C++ would read it as part of
  // the escape.
  const Case cases[] = {
      {"auth with token", browser_head("GET /callback?to=auth&token=abc HTTP/1.1"),
       result("auth", "abc", std::nullopt)},
      {"open with error", browser_head("GET /callback?to=open&error=denied HTTP/1.1"),
       result("open", std::nullopt, "denied")},
      {"empty error is present", browser_head("GET /callback?to=auth&error= HTTP/1.1"),
       result("auth", std::nullopt, "")},
      {"name without value is present", browser_head("GET /callback?to=auth&token HTTP/1.1"),
       result("auth", "", std::nullopt)},
      {"neither token nor error", browser_head("GET /callback?to=auth HTTP/1.1"),
       result("auth", std::nullopt, std::nullopt)},
      {"token and error both kept", browser_head("GET /callback?error=x&token=t&to=open HTTP/1.1"),
       result("open", "t", "x")},
      {"first to wins", browser_head("GET /callback?to=auth&to=open HTTP/1.1"),
       result("auth", std::nullopt, std::nullopt)},
      {"first token wins", browser_head("GET /callback?to=auth&token=one&token=two HTTP/1.1"),
       result("auth", "one", std::nullopt)},
      {"plus is a space and %2B a plus",
       browser_head("GET /callback?to=auth&token=a+b%2Bc&error=%20x HTTP/1.1"),
       result("auth", "a b+c", " x")},
      {"percent-encoded name", browser_head("GET /callback?%74o=open HTTP/1.1"),
       result("open", std::nullopt, std::nullopt)},
      {"empty pieces skipped", browser_head("GET /callback?&&to=auth&&token=t& HTTP/1.1"),
       result("auth", "t", std::nullopt)},
      {"invalid UTF-8 in token replaced",
       browser_head("GET /callback?to=auth&token=a\xFF HTTP/1.1"),
       result("auth", "a" + replacement, std::nullopt)},
      {"percent-encoded invalid UTF-8 replaced",
       browser_head("GET /callback?to=auth&token=%C3%28 HTTP/1.1"),
       result("auth", replacement + "(", std::nullopt)},
      {"fragment ignored", browser_head("GET /callback?to=auth#to=open HTTP/1.1"),
       result("auth", std::nullopt, std::nullopt)},
      {"no HTTP version", "GET /callback?to=open", result("open", std::nullopt, std::nullopt)},
      {"LF line endings", "GET /callback?to=auth HTTP/1.1\nHost: 127.0.0.1:41234\n\n",
       result("auth", std::nullopt, std::nullopt)},
      {"no Host header", "GET /callback?to=auth HTTP/1.1\r\n\r\n",
       result("auth", std::nullopt, std::nullopt)},
      {"host header name in any case",
       "GET /callback?to=auth HTTP/1.1\r\nhOST:\t 127.0.0.1:41234 \r\n\r\n",
       result("auth", std::nullopt, std::nullopt)},
      {"Host-like text after the head is ignored",
       "GET /callback?to=auth HTTP/1.1\r\n\r\nHost: rebind.example:41234\r\n",
       result("auth", std::nullopt, std::nullopt)},
      {"dot segments resolved", browser_head("GET /x/../callback?to=auth HTTP/1.1"),
       result("auth", std::nullopt, std::nullopt)},

      {"empty request", "", std::nullopt},
      {"upper-case to", browser_head("GET /callback?to=AUTH HTTP/1.1"), std::nullopt},
      {"other to", browser_head("GET /callback?to=login HTTP/1.1"), std::nullopt},
      {"empty to", browser_head("GET /callback?to=&token=t HTTP/1.1"), std::nullopt},
      {"missing to", browser_head("GET /callback?token=t HTTP/1.1"), std::nullopt},
      {"to only in fragment", browser_head("GET /callback#?to=auth HTTP/1.1"), std::nullopt},
      {"trailing slash", browser_head("GET /callback/?to=auth HTTP/1.1"), std::nullopt},
      {"other path", browser_head("GET /other?to=auth HTTP/1.1"), std::nullopt},
      {"upper-case path", browser_head("GET /CALLBACK?to=auth HTTP/1.1"), std::nullopt},
      {"invalid UTF-8 in path", browser_head("GET /callback\xFF?to=auth HTTP/1.1"), std::nullopt},
      {"invalid UTF-8 in to", browser_head("GET /callback?to=auth\xC3 HTTP/1.1"), std::nullopt},
      {"POST", browser_head("POST /callback?to=auth HTTP/1.1"), std::nullopt},
      {"lower-case get", browser_head("get /callback?to=auth HTTP/1.1"), std::nullopt},
      {"two spaces after GET", browser_head("GET  /callback?to=auth HTTP/1.1"), std::nullopt},
      {"method alone", "GET\r\n\r\n", std::nullopt},
      {"leading space", browser_head(" GET /callback?to=auth HTTP/1.1"), std::nullopt},
      {"empty first line", "\r\nGET /callback?to=auth HTTP/1.1\r\n\r\n", std::nullopt},
      {"absolute-form target", browser_head("GET http://127.0.0.1:41234/callback?to=auth HTTP/1.1"),
       std::nullopt},

      {"Host of a rebound name",
       "GET /callback?to=auth HTTP/1.1\r\nHost: rebind.example:41234\r\n\r\n", std::nullopt},
      {"Host localhost", "GET /callback?to=auth HTTP/1.1\r\nHost: localhost:41234\r\n\r\n",
       std::nullopt},
      {"Host with another port", "GET /callback?to=auth HTTP/1.1\r\nHost: 127.0.0.1:41235\r\n\r\n",
       std::nullopt},
      {"Host without port", "GET /callback?to=auth HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       std::nullopt},
      {"empty Host", "GET /callback?to=auth HTTP/1.1\r\nHost:\r\n\r\n", std::nullopt},
      {"second Host foreign",
       "GET /callback?to=auth HTTP/1.1\r\nHost: 127.0.0.1:41234\r\nHost: evil.example\r\n\r\n",
       std::nullopt},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(judge_callback_request(test.head, kPort), test.expected) << test.name;
  }
}

// Being cut off is no reason to refuse by itself: the Host header was complete and correct before
// the limit was reached.
TEST(JudgeCallbackRequest, HeadCutAtLimitIsJudgedByItsRequestLineWhenHostWasSeen) {
  std::string head = "GET /callback?to=auth&token=t HTTP/1.1\r\nHost: 127.0.0.1:41234\r\n";
  // The padding alone is as long as the limit, so the whole head is sure to exceed it, and no
  // blank line ever closes it.
  head += "X-Padding: " + std::string(kRequestHeadLimit, 'a');
  EXPECT_EQ(judge_callback_request(head, kPort), result("auth", "t", std::nullopt));
}

// A full-length head without a Host header differs from a short one without it: the header may
// have been cut away, so the request cannot be accepted on its request line.
TEST(JudgeCallbackRequest, HeadCutAtLimitBeforeAnyHostHeaderIsRefused) {
  // A long request line pushes the Host header past the limit; what hides behind it is unknown.
  std::string long_line = "GET /callback?to=auth&token=t&pad=" + std::string(9000, 'a');
  // The uncut line is 9034 characters long, so the result fills the limit only while
  // kRequestHeadLimit is no larger than that; a higher limit needs more padding.
  const std::string cut = long_line.substr(0, kRequestHeadLimit);
  EXPECT_EQ(judge_callback_request(cut, kPort), std::nullopt);

  // Likewise when the limit cuts through the Host header line itself.
  const std::string start = "GET /callback?to=auth&pad=";
  const std::string end = " HTTP/1.1\r\nHo";
  // The filler takes what the 26 characters of the start and the 13 of the end leave over, so the
  // head breaks off right after "Ho". The limit must be at least 39, or the subtraction would wrap
  // around.
  const std::string partial_host =
      start + std::string(kRequestHeadLimit - start.size() - end.size(), 'a') + end;
  // The case is about a head that fills the limit exactly; with another length the check below
  // would say nothing about it.
  ASSERT_EQ(partial_host.size(), kRequestHeadLimit);
  EXPECT_EQ(judge_callback_request(partial_host, kPort), std::nullopt);
}

// The blank line is missing here, yet the head is far below the limit, so nothing was cut off and
// the absent Host header is treated like that of a complete request.
TEST(JudgeCallbackRequest, ShortIncompleteHeadWithoutHostIsJudgedByItsRequestLine) {
  EXPECT_EQ(judge_callback_request("GET /callback?to=open HTTP/1.1\r\n", kPort),
            result("open", std::nullopt, std::nullopt));
}

// The same head is accepted or refused by the port argument alone. The pair 80 and 8080 also shows
// that the whole number is compared, as the one is the beginning of the other.
TEST(JudgeCallbackRequest, HostMustNameTheListenersOwnPort) {
  const std::string head = "GET /callback?to=auth HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n";
  EXPECT_EQ(judge_callback_request(head, 80), result("auth", std::nullopt, std::nullopt));
  EXPECT_EQ(judge_callback_request(head, 8080), std::nullopt);
}

}  // namespace
}  // namespace krt::sign_in
