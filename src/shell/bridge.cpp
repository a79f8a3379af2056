#include "shell/bridge.h"

#include <system_error>
#include <thread>

#include "base/glib_holders.h"
#include "base/json.h"
#include "base/ui_thread.h"
#include "shell/bridge_transport.h"

namespace krt::shell {
namespace {

// Status codes of the answers; the page sees only whether the call succeeded.
constexpr unsigned kOk = 200;
constexpr unsigned kAccepted = 202;  // a part of a body was taken: send the next one
constexpr unsigned kForbidden = 403;
constexpr unsigned kNotFound = 404;
constexpr unsigned kFailed = 422;

// How many bodies in parts may be unfinished at a time; each holds an open file or the like.
constexpr std::size_t kMaxUploads = 16;

// The largest JSON argument text a command takes. Every command's arguments are a few short
// strings; bytes of any size travel as raw bodies, which are never held whole.
constexpr std::size_t kMaxArgumentsSize = std::size_t{1} << 20;

std::string json_string(std::string_view text) {
  return base::OrderedJson(std::string(text))
      .dump(-1, ' ', false, base::OrderedJson::error_handler_t::replace);
}

// Checks the arguments a command declares, before its body runs.
std::optional<std::string> argument_error(const CommandSpec& spec, const base::OrderedJson& args) {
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
  // Keeps the request alive after the scheme callback has returned, until some later task answers
  // it.
  base::GObjectPtr<WebKitURISchemeRequest> request;
  std::string origin;
};

void finish(const std::shared_ptr<PendingCall>& pending, const CommandResult& result) {
  if (result) {
    answer_request(pending->request.get(), kOk,
                   result->dump(-1, ' ', false, base::OrderedJson::error_handler_t::replace),
                   pending->origin);
  } else {
    answer_request(pending->request.get(), kFailed, json_string(result.error()), pending->origin);
  }
}

// Turns an exception of the handler into an error result. Let out of a detached thread it would
// end the whole program, and the page would get no answer.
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

Bridge::~Bridge() = default;

void Bridge::add_command(CommandSpec spec) {
  // A command that names no permission gets one derived from its own name, so the check in
  // handle() has one to ask for.
  if (spec.permission.empty()) {
    spec.permission = allowing_permission(spec.name);
  }
  std::string name = spec.name;
  // A second command of the same name replaces the first. Running calls hold a reference to the
  // entry, so commands are to be registered before pages can call them.
  m_commands.insert_or_assign(std::move(name), std::move(spec));
}

void Bridge::register_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, std::string(kBridgeScheme).c_str(), on_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, so HTTPS pages may call it without mixed-content blocking; CORS-enabled, so
  // fetch() reaches it and the answer is shared only with the calling origin.
  webkit_security_manager_register_uri_scheme_as_secure(security,
                                                        std::string(kBridgeScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kBridgeScheme).c_str());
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
  CommandCall call;
  call.command = head.command;
  call.headers = std::move(head.headers);
  call.window_label = *window;
  call.origin = origin;
  const CommandSpec& command = spec->second;
  if (command.body == BodyKind::RawBytes) {
    handle_raw_body(request, command, std::move(call));
    return;
  }
  auto pending = std::make_shared<PendingCall>(PendingCall{base::GObjectPtr(request), origin});
  read_request_body(
      request, kMaxArgumentsSize,
      [pending, call = std::move(call), &command](BodyRead body) mutable {
        if (!body) {
          finish(pending, std::unexpected(body.error() == BodyReadFailure::TooLarge
                                              ? "the arguments of command " + command.name +
                                                    " are larger than 1 MiB"
                                              : std::string("the request body cannot be read")));
          return;
        }
        // An empty body is a call without arguments.
        std::expected<base::OrderedJson, std::string> args = base::OrderedJson::object();
        if (!body->empty()) {
          args = base::parse_json_document(*body);
        }
        if (!args || !args->is_object()) {
          finish(pending, std::unexpected("the arguments of command " + command.name +
                                          " are not a JSON object"));
          return;
        }
        if (auto error = argument_error(command, *args)) {
          finish(pending, std::unexpected(std::move(*error)));
          return;
        }
        call.args = std::move(*args);
        if (command.execution == Execution::UiThread) {
          finish(pending, run_guarded(command, call));
          return;
        }
        auto work = [pending, call = std::move(call), &command] {
          auto result = run_guarded(command, call);
          base::run_on_ui([pending, result = std::move(result)] { finish(pending, result); });
        };
        if (command.execution == Execution::Worker) {
          base::run_on_worker(std::move(work));
          return;
        }
        try {
          std::thread(std::move(work)).detach();
        } catch (const std::system_error&) {
          finish(pending, std::unexpected(std::string("the command could not be started")));
        }
      });
}

// Raw bodies go to the command as they are read, on a worker: a body in one request at once,
// a body in parts part by part.
void Bridge::handle_raw_body(WebKitURISchemeRequest* request, const CommandSpec& command,
                             CommandCall call) {
  const auto marker = call.headers.find(std::string(kUploadHeader));
  if (marker != call.headers.end()) {
    const auto part = parse_upload_header(marker->second);
    if (!part) {
      answer_request(request, kFailed, json_string("invalid x-krt-upload header"), call.origin);
      return;
    }
    receive_part(request, command, std::move(call), *part);
    return;
  }
  auto pending = std::make_shared<PendingCall>(PendingCall{base::GObjectPtr(request), call.origin});
  auto body = base::adopt_gobject(webkit_uri_scheme_request_get_http_body(request));
  base::run_on_worker([pending, body, call = std::move(call), &command] {
    auto step = receive_body_piece(command, call, nullptr, body.get(), 0, std::nullopt);
    base::run_on_ui([pending, answer = std::move(*step.answer)] { finish(pending, answer); });
  });
}

void Bridge::receive_part(WebKitURISchemeRequest* request, const CommandSpec& command,
                          CommandCall call, const UploadPart& part) {
  auto pending = std::make_shared<PendingCall>(PendingCall{base::GObjectPtr(request), call.origin});
  const std::string key = call.window_label + '\n' + call.origin + '\n' + part.id;
  std::shared_ptr<Upload> upload;
  if (part.offset == 0) {
    if (m_uploads.contains(key)) {
      finish(pending, std::unexpected("upload " + part.id + " has already begun"));
      return;
    }
    if (m_uploads.size() >= kMaxUploads) {
      finish(pending, std::unexpected("too many unfinished uploads"));
      return;
    }
    upload = std::make_shared<Upload>();
    upload->command = &command;
    upload->total = part.total;
    upload->call = std::move(call);
    m_uploads.emplace(key, upload);
    watch_idle_uploads();
  } else {
    const auto found = m_uploads.find(key);
    if (found == m_uploads.end()) {
      finish(pending, std::unexpected("unknown upload " + part.id));
      return;
    }
    upload = found->second;
    if (upload->busy || part.offset != upload->received || part.total != upload->total) {
      // Parts come one after the other; anything else breaks the whole body off.
      if (upload->busy) {
        upload->broken = true;
      } else {
        m_uploads.erase(found);
      }
      finish(pending, std::unexpected("the parts of upload " + part.id + " came out of order"));
      return;
    }
  }
  upload->busy = true;
  upload->last_activity = g_get_monotonic_time();
  auto body = base::adopt_gobject(webkit_uri_scheme_request_get_http_body(request));
  // While busy, the upload's sink and counters belong to the worker.
  base::run_on_worker([this, key, upload, pending, body] {
    auto step = std::make_shared<BodyStep>(receive_body_piece(*upload->command, upload->call,
                                                              std::move(upload->sink), body.get(),
                                                              upload->received, upload->total));
    base::run_on_ui([this, key, upload, pending, step] {
      upload->busy = false;
      const auto found = m_uploads.find(key);
      const bool current = found != m_uploads.end() && found->second == upload;
      if (step->answer || upload->broken || !current) {
        if (current) {
          m_uploads.erase(found);
        }
        step->sink.reset();
        finish(pending, step->answer ? std::move(*step->answer)
                                     : std::unexpected("upload " + key.substr(key.rfind('\n') + 1) +
                                                       " was broken off"));
        return;
      }
      upload->sink = std::move(step->sink);
      upload->received = step->received;
      upload->last_activity = g_get_monotonic_time();
      answer_request(pending->request.get(), kAccepted, "null", pending->origin);
    });
  });
}

void Bridge::watch_idle_uploads() {
  if (!m_sweeper.pending()) {
    const auto interval =
        std::max<std::chrono::milliseconds::rep>(m_upload_idle_limit.count() / 2, 50);
    m_sweeper.start(std::chrono::milliseconds(interval), [this] { sweep_idle_uploads(); });
  }
}

void Bridge::sweep_idle_uploads() {
  const gint64 oldest =
      g_get_monotonic_time() -
      std::chrono::duration_cast<std::chrono::microseconds>(m_upload_idle_limit).count();
  std::erase_if(m_uploads, [oldest](const auto& entry) {
    return !entry.second->busy && entry.second->last_activity < oldest;
  });
  // Swept again while uploads remain.
  if (!m_uploads.empty()) {
    watch_idle_uploads();
  }
}

}  // namespace krt::shell
