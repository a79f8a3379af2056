#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <expected>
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

enum class BodyReadFailure { Unreadable, TooLarge };
using BodyRead = std::expected<std::string, BodyReadFailure>;

// Reads the whole request body asynchronously in large chunks, then calls `done` on the UI
// thread with the bytes or the reason there are none. A body longer than `limit` bytes is
// refused as soon as the bytes read show it, without holding more of it.
void read_request_body(WebKitURISchemeRequest* request, std::size_t limit,
                       std::function<void(BodyRead)> done);

// Answers with `status` and the JSON text `json`, readable only by `origin` (when given).
void answer_request(WebKitURISchemeRequest* request, unsigned status, const std::string& json,
                    const std::optional<std::string>& origin);

}  // namespace krt::shell
