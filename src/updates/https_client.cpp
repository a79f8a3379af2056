#include "updates/https_client.h"

#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "updates/desktop_proxy.h"

namespace krt::updates {
namespace {

struct EasyHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// The library's global set-up is not safe to race; it runs once for the whole process.
bool initialise_library() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return initialised;
}

bool is_readable_status(long status) {
  return status >= 200 && status <= 299 && status != 204;
}

// What the body callback sees of the transfer.
struct BodySink {
  CURL* handle = nullptr;
  const BodyTarget* target = nullptr;
  std::uint64_t limit = 0;     // the most bytes of body taken
  std::uint64_t taken = 0;     // the bytes of body taken so far
  bool started = false;        // the first piece of the body has arrived
  bool skipped = false;        // the answer's status says its body is not wanted
  bool out_of_memory = false;  // the body did not fit into memory
  bool over_limit = false;     // the body announced or brought more than the limit
};

// Tells the target the announced length; false when it is over the limit, and the body is
// then refused before any of it is taken.
bool announce_length(BodySink& sink) {
  curl_off_t announced = -1;
  if (curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK ||
      announced <= 0) {
    return true;
  }
  if (static_cast<std::uint64_t>(announced) > sink.limit) {
    return false;
  }
  if (sink.target->announced_length) {
    sink.target->announced_length(static_cast<std::uint64_t>(announced));
  }
  return true;
}

std::size_t receive_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& sink = *static_cast<BodySink*>(user);
  long status = 0;
  curl_easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &status);
  if (!is_readable_status(status)) {
    sink.skipped = true;
    return 0;  // stops the transfer
  }
  const std::size_t length = size * count;
  try {
    if (!sink.started) {
      sink.started = true;
      if (!announce_length(sink)) {
        sink.over_limit = true;
        return 0;
      }
    }
    // Without an announced length only the bytes themselves tell; the transfer ends with the
    // piece that would go past the limit, so no more than the limit is ever held.
    if (length > sink.limit - sink.taken) {
      sink.over_limit = true;
      return 0;
    }
    sink.taken += length;
    if (!sink.target->take(std::string_view(data, length))) {
      sink.out_of_memory = true;
      return 0;
    }
  } catch (const std::exception&) {
    // Memory ran out (or the string would exceed its largest size).
    sink.out_of_memory = true;
    return 0;
  }
  return length;
}

// Collects the body in a string. The announced length only saves the copies of a growing
// buffer; it limits nothing. A length that cannot be reserved is simply not trusted.
BodyTarget string_target(std::string& body) {
  return {.announced_length =
              [&body](std::uint64_t announced) {
                try {
                  body.reserve(static_cast<std::size_t>(announced));
                } catch (const std::exception&) {
                }
              },
          .take =
              [&body](std::string_view piece) {
                body.append(piece);
                return true;
              }};
}

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

CURLcode configure(CURL* handle, const HttpsRequest& request, curl_slist* headers, BodySink& sink,
                   char* error_buffer, bool pinned) {
  CURLcode result = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (result == CURLE_OK) {
      result = curl_easy_setopt(handle, option, value);
    }
  };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_USERAGENT, request.user_agent.c_str());
  // Only "https", also after a redirect: otherwise one redirect would lead the request to a
  // plain-text address.
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // A small fixed number of redirects, so that a loop ends.
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  // Without proxy variables in the environment the desktop's settings name the way, as they
  // do for the web view; with them, libcurl reads them itself.
  if (const auto proxy = desktop_proxy_for(request.url)) {
    set(CURLOPT_PROXY, proxy->c_str());
  }
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // Each variable replaces its own counterpart among the system's trusted authorities (the
  // bundle file, the hashed directory), the way OpenSSL itself reads them.
  if (const char* file = non_empty_env("SSL_CERT_FILE")) {
    set(CURLOPT_CAINFO, file);
  }
  if (const char* directory = non_empty_env("SSL_CERT_DIR")) {
    set(CURLOPT_CAPATH, directory);
  }
  // The certificate the user trusted in place of every authority, the system's directory too.
  if (pinned) {
    curl_blob blob{.data = const_cast<char*>(request.trusted_certificate.data()),
                   .len = request.trusted_certificate.size(),
                   .flags = CURL_BLOB_COPY};
    set(CURLOPT_CAINFO_BLOB, &blob);
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  // The request's limits in place of the library's defaults: five minutes to connect, and no
  // other limit at all.
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect.count()));
  set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.limits.low_speed_bytes));
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.limits.low_speed_time.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.total.count()));
  // Signals cannot be used by a library running on a worker thread.
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_WRITEFUNCTION, &receive_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
  return result;
}

std::string error_text(CURLcode code, const char* error_buffer) {
  return *error_buffer != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
}

}  // namespace

namespace {

// Whether the request failed because the server's certificate was refused; nothing of the
// answer has been taken then.
bool certificate_refused(CURLcode code) {
  return code == CURLE_PEER_FAILED_VERIFICATION;
}

std::expected<HttpsResponse, std::string> https_get_once(const HttpsRequest& request,
                                                         const BodyTarget& target, bool pinned,
                                                         CURLcode& code) {
  const EasyHandle handle(curl_easy_init());
  const std::string accept = "Accept: " + request.accept;
  const HeaderList headers(curl_slist_append(nullptr, accept.c_str()));
  if (!handle || !headers) {
    return std::unexpected("the HTTP library could not be initialised");
  }
  BodySink sink{.handle = handle.get(), .target = &target, .limit = request.body_limit};
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  if (const CURLcode set_up =
          configure(handle.get(), request, headers.get(), sink, error_buffer.data(), pinned);
      set_up != CURLE_OK) {
    return std::unexpected("the request could not be set up: " +
                           error_text(set_up, error_buffer.data()));
  }
  code = curl_easy_perform(handle.get());
  if (sink.out_of_memory) {
    return std::unexpected("the body does not fit into memory");
  }
  long status = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  if (sink.over_limit) {
    return HttpsResponse{.status = status, .body = {}, .body_over_limit = true};
  }
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && sink.skipped)) {
    return HttpsResponse{.status = status, .body = {}};
  }
  return std::unexpected(error_text(code, error_buffer.data()));
}

}  // namespace

std::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request,
                                                    const BodyTarget& target) {
  if (!initialise_library()) {
    return std::unexpected("the HTTP library could not be initialised");
  }
  CURLcode code = CURLE_OK;
  auto response = https_get_once(request, target, false, code);
  if (!response && certificate_refused(code) && !request.trusted_certificate.empty()) {
    response = https_get_once(request, target, true, code);
  }
  return response;
}

std::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request) {
  std::string body;
  auto response = https_get(request, string_target(body));
  if (response && is_readable_status(response->status) && !response->body_over_limit) {
    response->body = std::move(body);
  }
  return response;
}

// The update file received into memory.

namespace {

// Set in the published count once the follower is to end after the bytes published so far.
constexpr std::uint64_t kStop = std::uint64_t{1} << 63;
// Below this size a second thread costs more than it saves.
constexpr std::size_t kFollowFrom = std::size_t{4} * 1024 * 1024;
// The follower is woken after this many new bytes rather than after every piece.
constexpr std::uint64_t kWakeStep = std::uint64_t{1024} * 1024;

}  // namespace

FileReceiver::FileReceiver(bool take_digest) {
  if (take_digest) {
    m_digest.emplace();
  }
}

FileReceiver::~FileReceiver() {
  stop_follower();
}

void FileReceiver::announced_length(std::uint64_t length) {
  // Only a hint; a length that cannot be reserved is simply not trusted.
  try {
    m_bytes.reserve(static_cast<std::size_t>(length));
  } catch (const std::exception&) {
  }
}

bool FileReceiver::take(std::string_view piece) {
  if (!m_started) {
    m_started = true;
    start_follower();
  }
  // Growing moves the buffer, which the follower must not be reading at the time.
  if (piece.size() > m_bytes.capacity() - m_bytes.size()) {
    stop_follower();
  }
  // Running out of memory throws, which the HTTPS client turns into a failed request.
  m_bytes.append(piece);
  if (m_follower.joinable()) {
    const std::uint64_t size = m_bytes.size();
    m_published.store(size, std::memory_order_release);
    if (size - m_last_wake >= kWakeStep) {
      m_last_wake = size;
      m_published.notify_one();
    }
  } else if (m_digest) {
    m_digest->update(piece);
  }
  return true;
}

std::optional<Blake2bDigest> FileReceiver::finish_digest() {
  stop_follower();
  if (!m_digest) {
    return std::nullopt;
  }
  return m_digest->finish();
}

void FileReceiver::start_follower() {
  // Only a buffer reserved in advance stays where it is long enough to be worth following.
  if (!m_digest || m_bytes.capacity() < kFollowFrom) {
    return;
  }
  try {
    m_follower = std::thread(&FileReceiver::follow, this, m_bytes.data());
  } catch (const std::system_error&) {
    // Without a second thread the digest is taken as the pieces arrive.
  }
}

void FileReceiver::stop_follower() {
  if (!m_follower.joinable()) {
    return;
  }
  m_published.fetch_or(kStop, std::memory_order_release);
  m_published.notify_one();
  m_follower.join();
}

// Hashes every byte published so far, then waits for more; after the stop it hashes what is
// left and ends, so that the digest then covers exactly the bytes in the buffer.
void FileReceiver::follow(const char* bytes) {
  std::uint64_t hashed = 0;
  while (true) {
    const std::uint64_t state = m_published.load(std::memory_order_acquire);
    const std::uint64_t available = state & ~kStop;
    if (available > hashed) {
      m_digest->update(std::string_view(bytes + hashed, available - hashed));
      hashed = available;
    } else if ((state & kStop) != 0) {
      return;
    } else {
      m_published.wait(state, std::memory_order_acquire);
    }
  }
}

}  // namespace krt::updates
