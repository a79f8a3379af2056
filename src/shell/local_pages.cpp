/*
 * Answers requests for the program's own scheme from GResource data compiled into it.
 * register_scheme() ties an object to a web context; from then on each request reaches serve(),
 * which reduces the address to a checked path, looks it up under the resource root and replies
 * with the bytes and a fixed set of headers. An address that fails a check and a file that does
 * not exist end in the same "not found" error.
 */
#include "shell/local_pages.h"

#include <libsoup/soup.h>

#include <array>
#include <utility>

#include "base/glib_holders.h"

namespace krt::shell {
namespace {

constexpr std::string_view kHost = "app";

}  // namespace

const char* content_type_of(std::string_view path) {
  constexpr std::array<std::pair<std::string_view, const char*>, 8> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".ico", "image/vnd.microsoft.icon"},
  }};
  for (const auto& [extension, type] : kTypes) {
    // Case counts: "/app.js" is text/javascript, while "/app.JS" falls through to the default
    // below.
    if (path.ends_with(extension)) {
      return type;
    }
  }
  // Responses are sent with nosniff, so the engine will not guess a better type; a new kind of
  // file needs its entry in the table.
  return "application/octet-stream";
}

LocalPages::LocalPages(std::string resource_root, std::string content_security_policy)
    : m_resource_root(std::move(resource_root)),
      m_content_security_policy(std::move(content_security_policy)) {
}

void LocalPages::register_scheme(WebKitWebContext* context) {
  // The context keeps a bare pointer to this object, which must therefore outlive the requests
  // made through it.
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_local(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
}

void LocalPages::on_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<const LocalPages*>(self)->serve(request);
}

void LocalPages::serve(WebKitURISchemeRequest* request) const {
  // Parsing splits off the query and decodes percent escapes, so the test for ".." below also sees
  // dots written as "%2e%2e".
  base::GUniquePtr<GUri> uri(
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr));
  std::string path = uri ? g_uri_get_path(uri.get()) : "";
  // The null test must come before the comparison, which would otherwise build a string view from
  // a null pointer.
  if (!uri || g_uri_get_host(uri.get()) == nullptr || g_uri_get_host(uri.get()) != kHost ||
      path.find("..") != std::string::npos) {
    // An empty path stands for a refused address: it skips the lookup and leads to the error.
    path.clear();
  }
  if (path == "/") {
    path = "/index.html";
  }
  base::GUniquePtr<GBytes> bytes;
  if (!path.empty()) {
    // The path brings its own leading slash, so the root must not end in one: "/pages" and
    // "/index.html" give "/pages/index.html".
    bytes.reset(g_resources_lookup_data((m_resource_root + path).c_str(),
                                        G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  }
  if (!bytes) {
    base::GUniquePtr<GError> error(
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page at %s", path.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The stream holds its own reference to the bytes, so they remain readable after this function
  // has returned.
  auto stream = base::adopt_gobject(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = base::adopt_gobject(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_content_type(response.get(), content_type_of(path));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              m_content_security_policy.c_str());
  // The headers replace the response's own, so the content type goes here too.
  soup_message_headers_append(headers, "Content-Type", content_type_of(path));
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // Module scripts are fetched in CORS mode, and the engine does not treat a page of a custom
  // scheme as the same origin as its own subresources; only the program's pages may read them.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "krt://app");
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace krt::shell
