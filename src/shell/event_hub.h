#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/api/shell_api.h"

namespace krt::shell {

// Events from the program to pages. A page starts listening through a permission-checked
// bridge command; delivery checks the origin of the document shown at the moment the event
// arrives, in a script world of its own that page scripts cannot reach, so a page that replaced
// the listening one receives nothing, however it rewrote its own globals.
class EventHub {
 public:
  // The bridge commands "core:event:listen" and "core:event:unlisten" with argument `event`.
  std::vector<CommandSpec> commands();

  // Forgets the listening origins of the windows for which `may_listen` (origin, window label)
  // no longer holds.
  void forget_listeners_without(
      const std::function<bool(std::string_view, std::string_view)>& may_listen);

  // Delivers to the main frame of `view` when a page of a listening origin shows there.
  void emit(WebKitWebView* view, const std::string& window_label, std::string_view event,
            const base::OrderedJson& payload);

 private:
  using Key = std::pair<std::string, std::string>;  // window label, event
  std::mutex m_mutex;
  std::map<Key, std::set<std::string>> m_origins;
};

}  // namespace krt::shell
