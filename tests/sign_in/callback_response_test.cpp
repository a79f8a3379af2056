/*
 * Checks the text that a sign-in callback produces: the HTML result page, the HTTP response around
 * it, the choice of page language and the JSON payload of the event. The expected pages are
 * assembled here from a separate copy of the markup, so a change to the page has to be made in
 * this copy too. Comparisons are on whole strings, down to header order and body length. Pages are
 * checked first for a given language and outcome, then through callback_answer, where environment
 * variables decide the language.
 */
#include "sign_in/callback_response.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace krt::sign_in {
namespace {

using base::Language;

// The page constants are built at start-up in the order they stand in, and page() reads kPageStart
// and kPageMiddle, so both have to stay above the first constant that calls it.
const std::string kPageStart = "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
const std::string kPageMiddle =
    "</title><meta name=\"viewport\" content=\"width=device-width\"></head><body "
    "style=\"font:15px system-ui,sans-serif;display:grid;place-items:center;height:100vh;"
    "margin:0;color:#1f2937\"><main style=\"max-width:28rem;text-align:center\"><h1 "
    "style=\"font-size:20px\">";

std::string page(const std::string& heading, const std::string& paragraph) {
  return kPageStart + heading + kPageMiddle + heading + "</h1><p>" + paragraph +
         "</p></main></body></html>";
}

const std::string kEnglishBack =
    page("Back to KRT", "You can close this window and carry on in the KRT app.");
const std::string kEnglishFailed =
    page("Not signed in",
         "Signing in did not work. Close this window \xE2\x80\x94 the KRT app says why.");
// The literal is split after \xBC because a hex escape takes in every hex digit that follows it,
// and the c of "ck" is one. The e after \x9F needs the same split, while the n after \xB6 is no
// hex digit and can follow directly.
const std::string kGermanBack = page(
    "Zur\xC3\xBC"
    "ck zu KRT",
    "Sie k\xC3\xB6nnen dieses Fenster schlie\xC3\x9F"
    "en und in der KRT-App weitermachen.");
const std::string kGermanFailed =
    page("Nicht angemeldet",
         "Die Anmeldung hat nicht geklappt. Schlie\xC3\x9F"
         "en Sie dieses Fenster \xE2\x80\x94 die KRT-App sagt, warum.");

std::string ok_response(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
         body;
}

TEST(ResultPage, IsExactDocumentForLanguageAndOutcome) {
  struct Case {
    Language language;
    bool has_error;
    const std::string& expected;
  } cases[] = {
      {Language::English, false, kEnglishBack},
      {Language::English, true, kEnglishFailed},
      {Language::German, false, kGermanBack},
      {Language::German, true, kGermanFailed},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(result_page(test.language, test.has_error), test.expected)
        << "german=" << (test.language == Language::German) << " error=" << test.has_error;
  }
}

TEST(HttpResponse, WritesStatusFixedHeadersAndBodyLength) {
  EXPECT_EQ(http_response("404 Not Found", ""),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
  // The length counts bytes, not characters: "ü" is two bytes.
  EXPECT_EQ(http_response("200 OK", "\xC3\xBC"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 2\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n\xC3\xBC");
}

// An error that is present but empty still selects the failure page, since presence counts and not
// content. LANGUAGE "en_US:de" beats a German LANG through its first entry, and LC_ALL beats LANG.
TEST(CallbackAnswer, ChoosesPageLanguageFromEnvironmentAndOutcome) {
  struct Case {
    const char* name;
    std::optional<std::string> language;
    std::optional<std::string> lc_all;
    std::optional<std::string> lang;
    std::optional<std::string> error;
    const std::string& expected_page;
  } cases[] = {
      {"German LANG", std::nullopt, std::nullopt, "de_DE.UTF-8", std::nullopt, kGermanBack},
      {"German LANG with error", std::nullopt, std::nullopt, "de_DE.UTF-8", "denied",
       kGermanFailed},
      {"English LANG", std::nullopt, std::nullopt, "en_GB.UTF-8", std::nullopt, kEnglishBack},
      {"empty error still fails", std::nullopt, std::nullopt, "en_GB.UTF-8", "", kEnglishFailed},
      {"no locale at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt, kEnglishBack},
      {"LANGUAGE before LANG", "en_US:de", std::nullopt, "de_DE.UTF-8", std::nullopt, kEnglishBack},
      {"LC_ALL German", std::nullopt, "de_AT@euro", "C.UTF-8", "x", kGermanFailed},
  };
  for (const auto& test : cases) {
    // LC_MESSAGES is held at no value in each case so that a setting of the test machine cannot
    // decide the language. The object has to exist before callback_answer runs.
    const krt::testing::ScopedEnv env{{"LANGUAGE", test.language},
                                      {"LC_ALL", test.lc_all},
                                      {"LC_MESSAGES", std::nullopt},
                                      {"LANG", test.lang}};
    const SignInResult outcome{"auth", "token", test.error};
    EXPECT_EQ(callback_answer(outcome), ok_response(test.expected_page)) << test.name;
  }
}

TEST(CallbackAnswer, RefusedRequestGetsEmptyNotFound) {
  EXPECT_EQ(callback_answer(std::nullopt),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
}

TEST(SignInEventPayload, CarriesToTokenErrorInOrderWithNullForAbsent) {
  struct Case {
    SignInResult result;
    const char* expected_json;
  } cases[] = {
      {{"auth", "t+k n", std::nullopt}, R"({"to":"auth","token":"t+k n","error":null})"},
      {{"open", std::nullopt, "denied"}, R"({"to":"open","token":null,"error":"denied"})"},
      {{"auth", std::nullopt, ""}, R"({"to":"auth","token":null,"error":""})"},
      {{"auth", std::nullopt, std::nullopt}, R"({"to":"auth","token":null,"error":null})"},
  };
  for (const auto& test : cases) {
    // Comparing the dumped text makes the key order part of the check. The plus sign and the space
    // in "t+k n" come out as they went in.
    EXPECT_EQ(sign_in_event_payload(test.result).dump(), test.expected_json);
  }
}

}  // namespace
}  // namespace krt::sign_in
