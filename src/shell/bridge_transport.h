#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace krt::shell {

// What the bridge reads of a request before deciding anything.
struct BridgeRequestHead {
  std::string method;
  std::optional<std::string> origin;
  bool marked = false;                         // carries "x-krt-bridge: 1"
  std::string command;                         // the percent-decoded path below krtipc://bridge/
  std::map<std::string, std::string> headers;  // names in lower case
};

BridgeRequestHead read_request_head(WebKitURISchemeRequest* request);

// Reads the whole request body asynchronously in large chunks, then calls `done` on the UI
// thread with the bytes, or with nothing when reading failed.
void read_request_body(WebKitURISchemeRequest* request,
                       std::function<void(std::optional<std::string>)> done);

// Answers with `status` and the JSON text `json`, readable only by `origin` (when given).
void answer_request(WebKitURISchemeRequest* request, unsigned status, const std::string& json,
                    const std::optional<std::string>& origin);

}  // namespace krt::shell
