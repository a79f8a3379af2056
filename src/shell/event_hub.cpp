#include "shell/event_hub.h"

#include "base/glib_holders.h"

namespace krt::shell {
namespace {

// The script world in which deliveries are decided. It shares the page's DOM but not its
// globals: whatever a page replaces (JSON, the prototypes of arrays, strings and functions, the
// event methods), the code below runs on untouched built-ins, and the document's origin cannot
// be faked in any world.
constexpr const char* kDeliveryWorld = "krt-event-delivery";

// Runs in the delivery world in the main frame, with the arguments as JavaScript values. The
// check and the hand-over happen in one call on one document, so a navigation cannot slip in
// between: a document of an origin that never listened receives nothing at all, not even the
// event's name. The origin is the document's security origin, not that of its address: a page
// of a listening server that is served sandboxed has an opaque origin ("null"), which the bridge
// refuses too, so it receives nothing either. The page-side bridge script, which ran before any of
// the page's own scripts, listens for the DOM event and hands the message to the page's handlers.
constexpr std::string_view kDeliverFunction = R"js(
if (!JSON.parse(origins).includes(self.origin)) return;
document.dispatchEvent(new CustomEvent('krt-bridge-event', {detail: message}));
)js";

// The engine passes strings, numbers and booleans to the function, not arrays, so lists
// travel as JSON text.
std::string json_array(const std::set<std::string>& texts) {
  base::OrderedJson list = base::OrderedJson::array();
  for (const std::string& text : texts) {
    list.push_back(text);
  }
  return list.dump(-1, ' ', false, base::OrderedJson::error_handler_t::replace);
}

}  // namespace

std::vector<CommandSpec> EventHub::commands() {
  auto change = [this](bool listen) {
    return [this, listen](const CommandCall& call) -> CommandResult {
      std::lock_guard lock(m_mutex);
      auto& origins = m_origins[{call.window_label, call.args["event"].get<std::string>()}];
      // Other pages of the same origin may still listen; the page side keeps its own handlers,
      // so the origin stays registered for the window once it has listened.
      if (listen) {
        origins.insert(call.origin);
      }
      return base::OrderedJson(nullptr);
    };
  };
  return {
      CommandSpec{.name = "core:event:listen",
                  .permission = std::string(kListenPermission),
                  .string_args = {"event"},
                  .handler = change(true),
                  .callers = Callers::ServerPages},
      CommandSpec{.name = "core:event:unlisten",
                  .permission = std::string(kUnlistenPermission),
                  .string_args = {"event"},
                  .handler = change(false),
                  .callers = Callers::ServerPages},
  };
}

void EventHub::forget_listeners_without(
    const std::function<bool(std::string_view, std::string_view)>& may_listen) {
  std::lock_guard lock(m_mutex);
  for (auto& [key, origins] : m_origins) {
    std::erase_if(origins,
                  [&](const std::string& origin) { return !may_listen(origin, key.first); });
  }
}

void EventHub::emit(WebKitWebView* view, const std::string& window_label, std::string_view event,
                    const base::OrderedJson& payload) {
  std::set<std::string> origins;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_origins.find({window_label, std::string(event)});
    if (found == m_origins.end() || found->second.empty()) {
      return;
    }
    origins = found->second;
  }
  // The message travels as JSON text: a string crosses between script worlds unchanged.
  const base::OrderedJson message{{"event", event}, {"payload", payload}};
  const std::string message_text =
      message.dump(-1, ' ', false, base::OrderedJson::error_handler_t::replace);
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "origins", "s", json_array(origins).c_str());
  g_variant_dict_insert(&arguments, "message", "s", message_text.c_str());
  webkit_web_view_call_async_javascript_function(
      view, kDeliverFunction.data(), static_cast<gssize>(kDeliverFunction.size()),
      g_variant_dict_end(&arguments), kDeliveryWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace krt::shell
