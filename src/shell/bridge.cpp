#include "shell/bridge.h"

#include "shell/bridge_transport.h"
#include "shell/gobject_ptr.h"
#include "shell/ui_thread.h"

namespace krt::shell {
namespace {

// Status codes of the answers; the page sees only whether the call succeeded.
constexpr unsigned kOk = 200;
constexpr unsigned kForbidden = 403;
constexpr unsigned kNotFound = 404;
constexpr unsigned kFailed = 422;

std::string json_string(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Checks the arguments a command declares, before its body runs.
std::optional<std::string> argument_error(const CommandSpec& spec, const Json& args) {
  for (const std::string& name : spec.string_args) {
    if (!args.contains(name)) {
      return "command " + spec.name + " is missing the argument " + name;
    }
    if (!args[name].is_string()) {
      return "invalid argument " + name + " for command " + spec.name + ": expected a string";
    }
  }
  return std::nullopt;
}

// Owns what a running command needs until it answers.
struct PendingCall {
  GObjectPtr<WebKitURISchemeRequest> request;
  std::string origin;
};

void finish(const std::shared_ptr<PendingCall>& pending, const CommandResult& result) {
  if (result) {
    answer_request(pending->request.get(), kOk,
                   result->dump(-1, ' ', false, Json::error_handler_t::replace), pending->origin);
  } else {
    answer_request(pending->request.get(), kFailed, json_string(result.error()), pending->origin);
  }
}

CommandResult run_guarded(const CommandSpec& spec, const CommandCall& call) {
  try {
    return spec.handler(call);
  } catch (const std::exception& error) {
    return std::unexpected(std::string("command ") + spec.name + " failed: " + error.what());
  }
}

}  // namespace

Bridge::Bridge(PermissionStore& permissions, WindowOfView window_of_view)
    : m_permissions(permissions), m_window_of_view(std::move(window_of_view)) {
}

void Bridge::add_command(CommandSpec spec) {
  if (spec.permission.empty()) {
    spec.permission = allowing_permission(spec.name);
  }
  std::string name = spec.name;
  m_commands.insert_or_assign(std::move(name), std::move(spec));
}

void Bridge::register_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, so HTTPS pages may call it without mixed-content blocking; CORS-enabled, so
  // fetch() reaches it and the answer is shared only with the calling origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

void Bridge::on_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Bridge*>(self)->handle(request);
}

void Bridge::handle(WebKitURISchemeRequest* request) {
  BridgeRequestHead head = read_request_head(request);
  // Forms, images and no-cors requests can reach the scheme but carry neither an Origin
  // nor a custom header: such requests are not calls at all.
  if (head.method != "POST" || !head.origin || *head.origin == "null" || !head.marked) {
    answer_request(request, kForbidden, json_string("the request is not a bridge call"),
                   std::nullopt);
    return;
  }
  const std::string origin = *head.origin;
  const auto spec = m_commands.find(head.command);
  if (spec == m_commands.end()) {
    answer_request(request, kNotFound, json_string("unknown command " + head.command), origin);
    return;
  }
  const auto window = m_window_of_view(webkit_uri_scheme_request_get_web_view(request));
  if (!window) {
    answer_request(request, kForbidden, json_string("the call does not come from a window"),
                   origin);
    return;
  }
  if (!m_permissions.allows(origin, *window, spec->second.permission)) {
    answer_request(request, kForbidden,
                   json_string("command " + head.command + " not allowed for this page"), origin);
    return;
  }
  auto pending = std::make_shared<PendingCall>(PendingCall{GObjectPtr(request), origin});
  CommandCall call;
  call.command = head.command;
  call.headers = std::move(head.headers);
  call.window_label = *window;
  call.origin = origin;
  const CommandSpec& command = spec->second;
  read_request_body(request, [pending, call = std::move(call),
                              &command](std::optional<std::string> body) mutable {
    if (!body) {
      finish(pending, std::unexpected("the request body cannot be read"));
      return;
    }
    if (command.body == BodyKind::RawBytes) {
      call.body = std::move(*body);
    } else {
      auto args = body->empty() ? Json::object() : Json::parse(*body, nullptr, false);
      if (args.is_discarded() || !args.is_object()) {
        finish(pending, std::unexpected("the arguments of command " + command.name +
                                        " are not a JSON object"));
        return;
      }
      if (auto error = argument_error(command, args)) {
        finish(pending, std::unexpected(std::move(*error)));
        return;
      }
      call.args = std::move(args);
    }
    if (command.execution == Execution::UiThread) {
      finish(pending, run_guarded(command, call));
      return;
    }
    run_on_worker([pending, call = std::move(call), &command] {
      auto result = run_guarded(command, call);
      run_on_ui([pending, result = std::move(result)] { finish(pending, result); });
    });
  });
}

}  // namespace krt::shell
