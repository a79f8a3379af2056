#include "shell/bridge_transport.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <memory>

#include "base/ascii.h"
#include "base/glib_holders.h"
#include "shell/api/shell_api.h"

namespace krt::shell {
namespace {

constexpr gsize kChunkSize = 1 << 20;

std::string command_of(const char* uri) {
  std::string_view text = uri != nullptr ? uri : "";
  if (!text.starts_with(kBridgeAddress)) {
    return {};
  }
  text.remove_prefix(kBridgeAddress.size());
  text = text.substr(0, text.find_first_of("?#"));
  base::GUniquePtr<gchar> decoded(g_uri_unescape_string(std::string(text).c_str(), nullptr));
  return decoded ? std::string(decoded.get()) : std::string();
}

// The state of one body read; it owns the request and the stream until the read ends.
struct PendingRead {
  base::GObjectPtr<WebKitURISchemeRequest> request;
  base::GObjectPtr<GInputStream> stream;
  std::string bytes;
  std::size_t limit = 0;
  std::function<void(BodyRead)> done;
};

void read_next_chunk(std::unique_ptr<PendingRead> read);

void on_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the ownership that read_next_chunk released, so each early return below frees the
  // state.
  std::unique_ptr<PendingRead> read(static_cast<PendingRead*>(data));
  base::GUniquePtr<GError> error;
  base::GUniquePtr<GBytes> chunk(
      g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, base::out_ptr(error)));
  if (!chunk) {
    read->done(std::unexpected(BodyReadFailure::Unreadable));
    return;
  }
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
  // An empty chunk without an error means the end of the stream.
  if (size == 0) {
    read->done(std::move(read->bytes));
    return;
  }
  // The buffer never outgrows the limit, so the subtraction cannot wrap. With a limit of 10 and 8
  // bytes held, a chunk of 2 fits and one of 3 is refused.
  if (size > read->limit - read->bytes.size()) {
    read->done(std::unexpected(BodyReadFailure::TooLarge));
    return;
  }
  read->bytes.append(bytes, size);
  read_next_chunk(std::move(read));
}

void read_next_chunk(std::unique_ptr<PendingRead> read) {
  // Fetched before the call because release() empties `read`, and the order in which arguments are
  // evaluated is not fixed.
  GInputStream* stream = read->stream.get();
  g_input_stream_read_bytes_async(stream, kChunkSize, G_PRIORITY_DEFAULT, nullptr, on_chunk,
                                  read.release());
}

}  // namespace

BridgeRequestHead read_request_head(WebKitURISchemeRequest* request) {
  BridgeRequestHead head;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  head.method = method != nullptr ? method : "";
  head.command = command_of(webkit_uri_scheme_request_get_uri(request));
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) {
    return head;
  }
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value) != FALSE) {
    head.headers.emplace(base::ascii_lower(name), value);
  }
  if (const auto origin = head.headers.find("origin"); origin != head.headers.end()) {
    head.origin = origin->second;
  }
  const auto marker = head.headers.find("x-krt-bridge");
  head.marked = marker != head.headers.end() && marker->second == "1";
  return head;
}

void read_request_body(WebKitURISchemeRequest* request, std::size_t limit,
                       std::function<void(BodyRead)> done) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) {
    // Without a body, `done` runs before this function returns, so callers must be ready for both
    // orders.
    done(std::string());
    return;
  }
  auto read = std::make_unique<PendingRead>();
  read->request = base::GObjectPtr<WebKitURISchemeRequest>(request);
  read->stream = base::adopt_gobject(stream);
  read->limit = limit;
  // Growing the buffer chunk by chunk would hold up to twice the body at a time; the
  // announced length lets it be allocated once (a wrong announcement only costs a regrowth).
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    const goffset announced = soup_message_headers_get_content_length(headers);
    if (announced > 0) {
      // Capped by the limit, so a huge announced length cannot cause a huge allocation.
      read->bytes.reserve(std::min(static_cast<std::size_t>(announced), limit));
    }
  }
  read->done = std::move(done);
  read_next_chunk(std::move(read));
}

void answer_request(WebKitURISchemeRequest* request, unsigned status, const std::string& json,
                    const std::optional<std::string>& origin) {
  // g_bytes_new copies the text, so `json` need not outlive this call while the engine reads the
  // stream.
  base::GUniquePtr<GBytes> bytes(g_bytes_new(json.data(), json.size()));
  auto stream = base::adopt_gobject(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = base::adopt_gobject(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(json.size())));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (origin) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin->c_str());
  }
  soup_message_headers_append(headers, "Vary", "Origin");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The response takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace krt::shell
