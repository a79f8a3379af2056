#include "shell/page_address.h"

#include <string_view>

#include "base/ui_thread.h"

namespace krt::shell {
namespace {

void tell_address(MainWindow& main_window) {
  const char* uri = webkit_web_view_get_uri(main_window.view);
  if (uri == nullptr || main_window.address.shown == uri) {
    return;
  }
  main_window.address.shown = uri;
  if (main_window.options.on_address_shown) {
    main_window.options.on_address_shown(main_window.address.shown);
  }
}

// The certificate the page shown came with, once its load committed over https.
void tell_certificate(MainWindow& main_window) {
  if (!main_window.options.on_secure_page) {
    return;
  }
  GTlsCertificate* certificate = nullptr;
  GTlsCertificateFlags errors{};
  if (webkit_web_view_get_tls_info(main_window.view, &certificate, &errors) == FALSE ||
      certificate == nullptr) {
    return;
  }
  gchar* text = nullptr;
  g_object_get(certificate, "certificate-pem", &text, nullptr);
  const base::GUniquePtr<gchar> pem(text);
  if (pem) {
    main_window.options.on_secure_page(main_window.address.shown, pem.get(), errors == 0);
  }
}

// A load tells its address once it committed (redirects followed) and again when it finished
// (the page may have changed it meanwhile).
void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) {
  auto& main_window = *static_cast<MainWindow*>(data);
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) {
    tell_address(main_window);
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    tell_certificate(main_window);
  }
}

// Changes the page makes itself (history.pushState, a fragment) come without a load. While a
// load is under way the address may be one asked for that never shows (a download, a refused
// or failed load): its commit tells.
void on_uri_changed(GObject* /*view*/, GParamSpec* /*property*/, gpointer data) {
  auto& main_window = *static_cast<MainWindow*>(data);
  if (webkit_web_view_is_loading(main_window.view) == FALSE) {
    tell_address(main_window);
  }
}

bool is_web_address(std::string_view uri) {
  return uri.starts_with("https:") || uri.starts_with("http:");
}

}  // namespace

void follow_page_address(MainWindow& main_window) {
  g_signal_connect(main_window.view, "load-changed", G_CALLBACK(on_load_changed), &main_window);
  g_signal_connect(main_window.view, "notify::uri", G_CALLBACK(on_uri_changed), &main_window);
}

bool decide_first_answer(WebKitResponsePolicyDecision* decision, MainWindow& main_window) {
  AddressState& state = main_window.address;
  if (state.first_answer_seen ||
      webkit_response_policy_decision_is_main_frame_main_resource(decision) == FALSE) {
    return false;
  }
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const char* uri = webkit_uri_response_get_uri(response);
  if (uri == nullptr || !is_web_address(uri)) {
    return false;
  }
  state.first_answer_seen = true;
  const guint status = webkit_uri_response_get_status_code(response);
  if ((status != 404 && status != 410) || main_window.options.url_when_gone.empty()) {
    return false;
  }
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  // No load may start while the engine decides about this one.
  base::run_on_ui_later([window = &main_window, alive = main_window.failures.alive] {
    if (!g_cancellable_is_cancelled(alive.get())) {
      webkit_web_view_load_uri(window->view, window->options.url_when_gone.c_str());
    }
  });
  return true;
}

}  // namespace krt::shell
