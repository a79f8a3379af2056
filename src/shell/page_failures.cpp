#include "shell/page_failures.h"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/ui_thread.h"

namespace krt::shell {
namespace {

// The program's own pages never lead to the failure page, which is one of them.
bool is_own_page(std::string_view uri) {
  return uri.starts_with("krt:");
}

std::string_view without_query(std::string_view address) {
  return address.substr(0, address.find('?'));
}

// Whether `uri` is the failure page: its address without the query is the same whatever
// failed.
bool is_failure_page(const MainWindow& main_window, std::string_view uri) {
  const std::string page = main_window.options.failure_page(FailedPage{});
  return !page.empty() && without_query(uri) == without_query(page);
}

bool shows_failure_page(const MainWindow& main_window) {
  const char* shown = webkit_web_view_get_uri(main_window.view);
  return shown != nullptr && is_failure_page(main_window, shown);
}

void show_failure_page(MainWindow& main_window, FailedPage failed) {
  FailureState& state = main_window.failures;
  // A failure page that itself fails keeps offering the page that failed first; another of
  // the program's own pages offers the server.
  if (is_failure_page(main_window, failed.uri)) {
    failed.uri = state.failed_uri;
  } else if (is_own_page(failed.uri)) {
    failed.uri.clear();
  }
  state.failed_uri = failed.uri;
  state.retry_when_online = failed.kind == PageFailure::kNotLoaded ? failed.uri : std::string();
  const std::string page = main_window.options.failure_page(failed);
  if (!page.empty()) {
    webkit_web_view_load_uri(main_window.view, page.c_str());
  }
}

// For handlers that may not start a load while the engine is deciding about another one.
void show_failure_page_later(MainWindow& main_window, FailedPage failed) {
  base::run_on_ui_later([window = &main_window, alive = main_window.failures.alive,
                         failed = std::move(failed)]() mutable {
    if (!g_cancellable_is_cancelled(alive.get())) {
      show_failure_page(*window, std::move(failed));
    }
  });
}

bool is_expected_interruption(const GError* error) {
  // A newer navigation cancelled this one, or the load became a download or was refused by
  // a policy decision: nothing failed from the user's point of view.
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR,
                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
         g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

gboolean on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/,
                        const gchar* failing_uri, GError* error, gpointer data) {
  const std::string_view uri = failing_uri != nullptr ? failing_uri : "";
  if (is_expected_interruption(error) || is_own_page(uri)) {
    return FALSE;
  }
  show_failure_page(*static_cast<MainWindow*>(data),
                    FailedPage{std::string(uri), PageFailure::kNotLoaded, {}, {}});
  return TRUE;
}

CertificateErrors certificate_errors(GTlsCertificateFlags flags) {
  constexpr auto kKnown = static_cast<GTlsCertificateFlags>(
      G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY |
      G_TLS_CERTIFICATE_NOT_ACTIVATED | G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_REVOKED |
      G_TLS_CERTIFICATE_INSECURE);
  return CertificateErrors{
      .unknown_issuer = (flags & G_TLS_CERTIFICATE_UNKNOWN_CA) != 0,
      .wrong_host = (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) != 0,
      .not_yet_valid = (flags & G_TLS_CERTIFICATE_NOT_ACTIVATED) != 0,
      .expired = (flags & G_TLS_CERTIFICATE_EXPIRED) != 0,
      .revoked = (flags & G_TLS_CERTIFICATE_REVOKED) != 0,
      .insecure = (flags & G_TLS_CERTIFICATE_INSECURE) != 0,
      .other = (flags & ~kKnown) != 0 || flags == 0,
  };
}

// The engine asks this only for the window's own page, never for a frame or a resource.
gboolean on_load_failed_with_tls_errors(WebKitWebView* /*view*/, const gchar* failing_uri,
                                        GTlsCertificate* certificate, GTlsCertificateFlags errors,
                                        gpointer data) {
  FailedPage failed{failing_uri != nullptr ? failing_uri : "", PageFailure::kNotLoaded, {}, {}};
  gchar* text = nullptr;
  if (certificate != nullptr) {
    g_object_get(certificate, "certificate-pem", &text, nullptr);
  }
  const base::GUniquePtr<gchar> pem(text);
  if (pem) {
    failed.certificate = RefusedCertificate{pem.get(), certificate_errors(errors)};
  }
  show_failure_page(*static_cast<MainWindow*>(data), std::move(failed));
  return TRUE;
}

// An error answer whose body is empty leaves a blank window. Whether the body was empty is
// known only once it has arrived: the length the engine reports is 0 whenever the server did
// not announce one, which is every chunked answer. The engine's copy of the body would bring
// all of it into this process, however large a site makes it; so the check asks the document
// the engine made of it instead, in a script world of its own that the page cannot reach. An
// empty body gives an HTML document of nothing but the implied html, head and body elements, or
// a text document of one empty pre element (its head may hold what the engine adds itself).
constexpr std::string_view kShowsNothing = R"js(
const root = document.documentElement;
const body = document.body;
if (!root || !body || document.childNodes.length !== 1 || root.attributes.length !== 0 ||
    body.attributes.length !== 0 || root.children.length !== 2) return false;
if (document.head && document.head.querySelector('title, script, link, base, noscript')) {
  return false;
}
const inside = body.childNodes;
if (inside.length === 0) return true;
return inside.length === 1 && inside[0].nodeName === 'PRE' && inside[0].childNodes.length === 0;
)js";

constexpr const char* kCheckWorld = "krt-page-check";

struct BodyCheck {
  MainWindow* main_window;
  base::GObjectPtr<GCancellable> alive;
  base::GObjectPtr<WebKitWebResource> resource;
};

void on_body(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<BodyCheck> check(static_cast<BodyCheck*>(data));
  base::GUniquePtr<GError> error;
  const base::GObjectPtr<JSCValue> value =
      base::adopt_gobject(webkit_web_view_call_async_javascript_function_finish(
          WEBKIT_WEB_VIEW(source), result, base::out_ptr(error)));
  if (g_cancellable_is_cancelled(check->alive.get()) || error || !value) {
    return;
  }
  MainWindow& main_window = *check->main_window;
  // A newer page may have taken the window meanwhile.
  if (webkit_web_view_get_main_resource(main_window.view) != check->resource.get() ||
      !jsc_value_is_boolean(value.get()) || !jsc_value_to_boolean(value.get())) {
    return;
  }
  const char* uri = webkit_web_resource_get_uri(check->resource.get());
  show_failure_page(main_window,
                    FailedPage{uri != nullptr ? uri : "", PageFailure::kNothingToShow, {}, {}});
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* main_window = static_cast<MainWindow*>(data);
  // A page is shown again (a reload from the keyboard, say): the window's own word gives way.
  if (event == WEBKIT_LOAD_COMMITTED && main_window->failure_panel) {
    main_window->failure_panel->hide();
  }
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
    main_window->failures.load_committed = event == WEBKIT_LOAD_COMMITTED;
  }
  // A load that never committed (refused by a policy decision, become a download, failed)
  // left the document that was there; that one is not the answer to check.
  if (event != WEBKIT_LOAD_FINISHED ||
      !std::exchange(main_window->failures.load_committed, false)) {
    return;
  }
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response =
      resource != nullptr ? webkit_web_resource_get_response(resource) : nullptr;
  const char* uri = resource != nullptr ? webkit_web_resource_get_uri(resource) : nullptr;
  if (response == nullptr || webkit_uri_response_get_status_code(response) < 400 ||
      uri == nullptr || is_own_page(uri)) {
    return;
  }
  webkit_web_view_call_async_javascript_function(
      view, kShowsNothing.data(), static_cast<gssize>(kShowsNothing.size()), nullptr, kCheckWorld,
      nullptr, main_window->failures.alive.get(), on_body,
      new BodyCheck{main_window, main_window->failures.alive, base::GObjectPtr(resource)});
}

// Retry on the window's own panel: the count of ends starts afresh, and the page that failed
// is loaded again (the server's first page when none is known).
void retry_after_ends(MainWindow& main_window) {
  FailureState& state = main_window.failures;
  state.web_process_ends.clear();
  const std::string& page = state.failed_uri.empty() ? main_window.options.url : state.failed_uri;
  webkit_web_view_load_uri(main_window.view, page.c_str());
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    return;
  }
  auto& main_window = *static_cast<MainWindow*>(data);
  auto& ends = main_window.failures.web_process_ends;
  const auto now = std::chrono::steady_clock::now();
  while (!ends.empty() && now - ends.front() > kWebProcessEndSpan) {
    ends.pop_front();
  }
  ends.push_back(now);
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory" : "crashed";
  if (ends.size() > kWebProcessEndLimit) {
    // Loading anything would start the next round, and the failure page, if it was shown at
    // all, went with the process: the window says why itself.
    if (main_window.failure_panel && !main_window.failure_panel->is_shown()) {
      main_window.failure_panel->show(why, [&main_window] { retry_after_ends(main_window); });
    }
    return;
  }
  const char* uri = webkit_web_view_get_uri(view);
  show_failure_page(main_window, FailedPage{uri != nullptr ? uri : "",
                                            ends.size() == kWebProcessEndLimit
                                                ? PageFailure::kWebProcessKeepsEnding
                                                : PageFailure::kWebProcessEnded,
                                            why,
                                            {}});
}

// A laptop that wakes up without network shows the failure page; when the desktop reports
// the network back, the page that failed is loaded again without a click.
void on_network_changed(GNetworkMonitor* /*monitor*/, gboolean available, gpointer data) {
  auto& main_window = *static_cast<MainWindow*>(data);
  std::string& retry = main_window.failures.retry_when_online;
  if (available == FALSE || retry.empty() || !shows_failure_page(main_window)) {
    return;
  }
  const std::string page = std::exchange(retry, std::string());
  webkit_web_view_load_uri(main_window.view, page.c_str());
}

// Runs before the shell forgets the window record (handlers run in the order they were
// connected), and the web view outlives this moment while GTK takes the window apart: so no
// handler that refers to the record may stay connected, and late answers must find the
// cancellable cancelled.
void on_window_destroyed(GtkWidget* /*window*/, gpointer data) {
  auto& main_window = *static_cast<MainWindow*>(data);
  FailureState& state = main_window.failures;
  g_cancellable_cancel(state.alive.get());
  if (state.network_handler != 0) {
    g_signal_handler_disconnect(g_network_monitor_get_default(), state.network_handler);
    state.network_handler = 0;
  }
  g_signal_handlers_disconnect_by_data(main_window.view, &main_window);
}

}  // namespace

void watch_page_failures(MainWindow& main_window) {
  main_window.failures.alive = base::adopt_gobject(g_cancellable_new());
  g_signal_connect(main_window.window, "destroy", G_CALLBACK(on_window_destroyed), &main_window);
  if (!main_window.options.failure_page) {
    return;
  }
  // The monitor belongs to GIO and lives as long as the process.
  main_window.failures.network_handler =
      g_signal_connect(g_network_monitor_get_default(), "network-changed",
                       G_CALLBACK(on_network_changed), &main_window);
}

void watch_view_failures(MainWindow& main_window) {
  if (!main_window.options.failure_page) {
    return;
  }
  WebKitWebView* view = main_window.view;
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &main_window);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors),
                   &main_window);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &main_window);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   &main_window);
}

void end_view_failures(MainWindow& main_window) {
  FailureState& state = main_window.failures;
  g_cancellable_cancel(state.alive.get());
  state.alive = base::adopt_gobject(g_cancellable_new());
  state.retry_when_online.clear();
  state.failed_uri.clear();
  state.load_committed = false;
  state.web_process_ends.clear();
}

bool decide_error_response(WebKitResponsePolicyDecision* decision, MainWindow& main_window) {
  if (!main_window.options.failure_page ||
      webkit_response_policy_decision_is_main_frame_main_resource(decision) == FALSE) {
    return false;
  }
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const char* uri = webkit_uri_response_get_uri(response);
  // Anything the view can show is shown, whatever the status and however the body was
  // framed: a server's own error pages reach the user. An empty body is caught when the load
  // finished.
  if (uri == nullptr || is_own_page(uri) || webkit_uri_response_get_status_code(response) < 400 ||
      webkit_response_policy_decision_is_mime_type_supported(decision) != FALSE) {
    return false;
  }
  // The view would take it for a download (a proxy refusing the tunnel answers an empty 502
  // of no type).
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  show_failure_page_later(main_window, FailedPage{uri, PageFailure::kNothingToShow, {}, {}});
  return true;
}

}  // namespace krt::shell
