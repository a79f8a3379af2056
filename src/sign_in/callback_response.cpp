/*
 * Turns a judged callback into the HTTP answer for the browser and the JSON payload for the main
 * window. A refused request becomes a 404 with no page. An accepted one becomes a 200, where only
 * the presence of an error decides which fixed texts go into the HTML page. Nothing here does any
 * I/O, so the caller sends the finished bytes itself.
 */
#include "sign_in/callback_response.h"

namespace krt::sign_in {

namespace {

// The views point into string literals, which last as long as the program. Text built at run time
// would dangle once page_texts returns.
struct PageTexts {
  std::string_view heading;
  std::string_view paragraph;
};

PageTexts page_texts(base::Language language, bool has_error) {
  using base::in_language;
  using Text = std::string_view;
  if (has_error) {
    return {
        .heading = in_language<Text>(language, "Nicht angemeldet", "Not signed in"),
        .paragraph = in_language<Text>(
            language,
            "Die Anmeldung hat nicht geklappt. Schließen Sie dieses Fenster \u2014 die KRT-App "
            "sagt, warum.",
            "Signing in did not work. Close this window \u2014 the KRT app says why."),
    };
  }
  return {
      .heading = in_language<Text>(language, "Zurück zu KRT", "Back to KRT"),
      .paragraph = in_language<Text>(
          language, "Sie können dieses Fenster schließen und in der KRT-App weitermachen.",
          "You can close this window and carry on in the KRT app."),
  };
}

}  // namespace

std::string result_page(base::Language language, bool has_error) {
  // The texts are fixed and need no HTML escaping; nothing from the request goes into the page.
  const PageTexts texts = page_texts(language, has_error);
  std::string page;
  page += "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
  page += texts.heading;
  page +=
      "</title><meta name=\"viewport\" content=\"width=device-width\"></head>"
      "<body style=\"font:15px system-ui,sans-serif;display:grid;place-items:center;"
      "height:100vh;margin:0;color:#1f2937\"><main style=\"max-width:28rem;text-align:center\">"
      "<h1 style=\"font-size:20px\">";
  page += texts.heading;
  page += "</h1><p>";
  page += texts.paragraph;
  page += "</p></main></body></html>";
  return page;
}

std::string http_response(std::string_view status, std::string_view body) {
  std::string response = "HTTP/1.1 ";
  response += status;
  response += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  // Content-Length counts bytes, as size() does: the "ü" in "Zurück" adds two in UTF-8. An empty
  // body gives 0, so the browser waits for nothing more.
  response += std::to_string(body.size());
  response += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  response += body;
  return response;
}

std::string callback_answer(const std::optional<SignInResult>& outcome) {
  if (!outcome) {
    return http_response("404 Not Found", "");
  }
  return http_response("200 OK", result_page(base::program_language(), outcome->error.has_value()));
}

base::OrderedJson sign_in_event_payload(const SignInResult& result) {
  // Both branches build an OrderedJson, since a string and nullptr give the conditional no common
  // type. A present but empty value stays "" and does not become null.
  const auto text_or_null = [](const std::optional<std::string>& value) {
    return value ? base::OrderedJson(*value) : base::OrderedJson(nullptr);
  };
  return base::OrderedJson{{"to", result.to},
                           {"token", text_or_null(result.token)},
                           {"error", text_or_null(result.error)}};
}

}  // namespace krt::sign_in
