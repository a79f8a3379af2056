// Shows the shelf in the program's web engine (WebKitGTK 4.1) and reports how long the page
// took from being handed its first answer to the first entries painted, and for one "Show
// more". Serves the repository's shelf/ and setup/ files and bench/shelf_page.{html,js} under
// krt-bench://app/, and the answer for the whole shelf (as the native side dumps it) at
// krt-bench://app/answer.json, which the page's stand-in for the program answers slices of.
// Once the page's module has run, calls its benchShow(); when the page says it is done, reads
// window.benchResult back and prints it as one line of JSON. Compositing is off, as the
// program chooses on a machine without a GPU render node (such as a virtual display).
//
// Usage: shelf_page REPOSITORY ANSWER_FILE [LANGUAGE]

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr const char* kScheme = "krt-bench";
constexpr const char* kOrigin = "krt-bench://app";
constexpr int kTimeoutSeconds = 120;

struct Run {
  std::string repository;
  GBytes* answer = nullptr;
  WebKitWebView* view = nullptr;
  int status = 1;
};

const char* content_type_of(std::string_view path) {
  if (path.ends_with(".html"))
    return "text/html; charset=utf-8";
  if (path.ends_with(".js"))
    return "text/javascript; charset=utf-8";
  if (path.ends_with(".css"))
    return "text/css; charset=utf-8";
  if (path.ends_with(".json"))
    return "application/json";
  if (path.ends_with(".svg"))
    return "image/svg+xml";
  return "application/octet-stream";
}

bool servable(std::string_view path) {
  return path.find("..") == std::string_view::npos &&
         (path.starts_with("/shelf/") || path.starts_with("/setup/") ||
          path.starts_with("/bench/shelf_page."));
}

// Module scripts and fetch() are CORS requests even within one origin of a custom scheme: the
// response names the origin it is for, as the program's own pages do.
void finish_with(WebKitURISchemeRequest* request, GBytes* bytes, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const Run& run = *static_cast<const Run*>(data);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/answer.json") {
    finish_with(request, run.answer, "application/json");
    return;
  }
  gchar* contents = nullptr;
  gsize length = 0;
  if (!servable(path) ||
      !g_file_get_contents((run.repository + path).c_str(), &contents, &length, nullptr)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "nothing at %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new_take(contents, length);
  finish_with(request, bytes, content_type_of(path));
  g_bytes_unref(bytes);
}

void fail(Run& run, const char* what) {
  std::fprintf(stderr, "shelf_page: %s\n", what);
  run.status = 1;
  gtk_main_quit();
}

void on_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  Run& run = *static_cast<Run*>(data);
  webkit_web_view_evaluate_javascript(run.view, "benchShow()", -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void on_result(GObject* view, GAsyncResult* result, gpointer data) {
  Run& run = *static_cast<Run*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    std::fprintf(stderr, "shelf_page: reading the result failed: %s\n", error->message);
    g_error_free(error);
    run.status = 1;
  } else {
    char* text = jsc_value_to_string(value);
    std::printf("%s\n", text);
    g_free(text);
    g_object_unref(value);
    run.status = 0;
  }
  gtk_main_quit();
}

void on_done(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  Run& run = *static_cast<Run*>(data);
  webkit_web_view_evaluate_javascript(run.view, "JSON.stringify(window.benchResult)", -1, nullptr,
                                      nullptr, nullptr, on_result, data);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  const std::string what = std::string("loading ") + uri + " failed: " + error->message;
  fail(*static_cast<Run*>(data), what.c_str());
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  fail(*static_cast<Run*>(data), "the web process ended");
}

gboolean on_timeout(gpointer data) {
  fail(*static_cast<Run*>(data), "no result in time");
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s REPOSITORY ANSWER_FILE [LANGUAGE]\n", argv[0]);
    return 2;
  }
  gtk_init(nullptr, nullptr);
  Run run;
  run.repository = argv[1];
  gchar* answer = nullptr;
  gsize answer_length = 0;
  if (!g_file_get_contents(argv[2], &answer, &answer_length, nullptr)) {
    std::fprintf(stderr, "shelf_page: cannot read %s\n", argv[2]);
    return 2;
  }
  run.answer = g_bytes_new_take(answer, answer_length);

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, &run, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_local(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "benchReady");
  webkit_user_content_manager_register_script_message_handler(content, "benchDone");
  g_signal_connect(content, "script-message-received::benchReady", G_CALLBACK(on_ready), &run);
  g_signal_connect(content, "script-message-received::benchDone", G_CALLBACK(on_done), &run);

  run.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(run.view);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The page's errors, should it fail, reach the caller on standard output.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(run.view, "load-failed", G_CALLBACK(on_load_failed), &run);
  g_signal_connect(run.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &run);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(run.view));
  gtk_widget_show_all(window);

  const std::string language = argc == 4 ? argv[3] : "de";
  const std::string uri = std::string(kOrigin) + "/bench/shelf_page.html?lang=" + language;
  webkit_web_view_load_uri(run.view, uri.c_str());
  g_timeout_add_seconds(kTimeoutSeconds, on_timeout, &run);
  gtk_main();

  gtk_widget_destroy(window);
  g_object_unref(content);
  g_object_unref(context);
  g_bytes_unref(run.answer);
  return run.status;
}
