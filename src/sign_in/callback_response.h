#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/program_language.h"
#include "shell/api/shell_api.h"
#include "sign_in/callback_request.h"

// What the callback server sends: the HTTP answer to the browser and the event to the pages.
namespace krt::sign_in {

inline constexpr std::string_view kSignInEvent = "browser-sign-in";

// The short page the browser shows after the callback, in `language`: a failure page when the
// outcome carries an `error` (even an empty one), else a page that sends the user back.
std::string result_page(base::Language language, bool has_error);

// A complete HTTP/1.1 answer with `status` (such as "200 OK") and an HTML `body`; the
// connection is closed after it.
std::string http_response(std::string_view status, std::string_view body);

// The answer to a judged request: "404 Not Found" with an empty body when it was refused,
// else "200 OK" with the result page in the program language of this moment.
std::string callback_answer(const std::optional<SignInResult>& outcome);

// The payload of `browser-sign-in`: `to`, `token` and `error`, absent values as null.
base::OrderedJson sign_in_event_payload(const SignInResult& result);

}  // namespace krt::sign_in
