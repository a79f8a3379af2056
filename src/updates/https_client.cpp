#include "updates/https_client.h"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "base/url/url.h"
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

struct OpensslDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using MemoryBio = std::unique_ptr<BIO, OpensslDeleter>;
using Certificate = std::unique_ptr<X509, OpensslDeleter>;

// The most redirects one request follows, so that a loop ends.
constexpr long kMaxRedirects = 10;

// The first certificate of a PEM text; nothing when there is none.
Certificate read_pem_certificate(std::string_view pem) {
  if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return nullptr;
  }
  const MemoryBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Certificate certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  // A failed read leaves its reasons in the thread's error queue, where the library would
  // take them for its own when it describes a later failure.
  ERR_clear_error();
  return certificate;
}

// An OpenSSL "i2d" encoding of `object` as a string of bytes; empty when it fails.
template <typename Object, typename Encode>
std::string der_of(const Object* object, Encode encode) {
  const int length = encode(object, nullptr);
  if (length <= 0) {
    return {};
  }
  std::string der(static_cast<std::size_t>(length), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (encode(object, &out) != length) {
    return {};
  }
  return der;
}

std::string certificate_der(const X509* certificate) {
  return der_of(certificate, [](const X509* c, unsigned char** out) { return i2d_X509(c, out); });
}

std::optional<std::string> key_pin_of(const X509* certificate) {
  const std::string key =
      der_of(X509_get_X509_PUBKEY(certificate),
             [](const X509_PUBKEY* k, unsigned char** out) { return i2d_X509_PUBKEY(k, out); });
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_length = 0;
  if (key.empty() || EVP_Digest(key.data(), key.size(), digest.data(), &digest_length, EVP_sha256(),
                                nullptr) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  // Four characters for every three bytes, and the terminating zero.
  std::array<unsigned char, (EVP_MAX_MD_SIZE + 2) / 3 * 4 + 1> base64{};
  const int written =
      EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest_length));
  return "sha256//" + std::string(reinterpret_cast<const char*>(base64.data()),
                                  static_cast<std::size_t>(written));
}

// The one certificate a pinned request accepts, read from the PEM the user trusted.
struct Pin {
  std::string der;         // the whole certificate, as the server has to present it
  std::string pem;         // the same certificate alone, the only authority of the request
  std::string public_key;  // its key, as CURLOPT_PINNEDPUBLICKEY takes it
};

std::optional<Pin> read_pin(std::string_view pem) {
  const Certificate certificate = read_pem_certificate(pem);
  if (!certificate) {
    return std::nullopt;
  }
  auto public_key = key_pin_of(certificate.get());
  std::string der = certificate_der(certificate.get());
  const MemoryBio out(BIO_new(BIO_s_mem()));
  char* written = nullptr;
  long length = 0;
  if (out && PEM_write_bio_X509(out.get(), certificate.get()) == 1) {
    length = BIO_get_mem_data(out.get(), &written);
  }
  if (!public_key || der.empty() || written == nullptr || length <= 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  return Pin{.der = std::move(der),
             .pem = std::string(written, static_cast<std::size_t>(length)),
             .public_key = std::move(*public_key)};
}

// The handshake's check of the server's certificates in a pinned request. The certificate the
// server presents for itself has to be the pinned one, byte for byte, before the usual checks
// of its chain (its dates, its purpose) run. The key alone would let any other certificate
// made for that key pass, and a pinned certificate that may sign others (CA:TRUE, as
// "openssl req -x509" makes it by default) would, as the only authority, vouch for every
// certificate its key signed.
//
// The check runs inside the handshake, not on the certificates the library reports once it is
// over (CURLINFO_CERTINFO): so a server that is not the pinned one is refused before the
// request is even sent, and nothing of its answer, neither a redirect's address nor the first
// byte of a body, is ever read, instead of every place that reads the answer having to look
// first.
int verify_pinned_chain(X509_STORE_CTX* store, void* argument) {
  const auto& pin = *static_cast<const Pin*>(argument);
  const X509* presented = X509_STORE_CTX_get0_cert(store);
  if (presented == nullptr || certificate_der(presented) != pin.der) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
  }
  return X509_verify_cert(store);
}

// Called by the library for each TLS connection of a pinned request, with the request's Pin.
// Only a libcurl built with OpenSSL calls it; any other refuses the option, and a pinned
// request is then not made at all.
CURLcode set_up_pinned_connection(CURL* /*handle*/, void* ssl_context, void* pin) {
  auto* context = static_cast<SSL_CTX*>(ssl_context);
  SSL_CTX_set_cert_verify_callback(context, &verify_pinned_chain, pin);
  // The library checks the verification's result only after the handshake; with this the
  // handshake itself ends on a refusal.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  return CURLE_OK;
}

// One exchange of a request: `url` asked with the system's authorities, the library following
// redirects; or, with a pin, with the pinned certificate alone and no redirect followed, its
// address left in `redirect` for the caller to judge.
struct Exchange {
  const std::string& url;
  const Pin* pin = nullptr;
  std::chrono::milliseconds total;  // the time left for the whole request; zero for no limit
  std::string redirect = {};
};

CURLcode configure(CURL* handle, const Exchange& exchange, const HttpsRequest& request,
                   curl_slist* headers, BodySink& sink, char* error_buffer) {
  CURLcode result = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (result == CURLE_OK) {
      result = curl_easy_setopt(handle, option, value);
    }
  };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_URL, exchange.url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_USERAGENT, request.user_agent.c_str());
  // Only "https", also after a redirect: otherwise one redirect would lead the request to a
  // plain-text address.
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // A pinned request follows its redirects itself, to keep the pin to its origin.
  set(CURLOPT_FOLLOWLOCATION, exchange.pin == nullptr ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  // Without proxy variables in the environment the desktop's settings name the way, as they
  // do for the web view; with them, libcurl reads them itself.
  if (const auto proxy = desktop_proxy_for(exchange.url)) {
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
  // The certificate the user trusted in place of every authority, the system's directory too,
  // so that the chain's checks pass for it; then only it is accepted: its key, checked by the
  // library, and the whole certificate, checked in the handshake.
  if (exchange.pin != nullptr) {
    curl_blob blob{.data = const_cast<char*>(exchange.pin->pem.data()),
                   .len = exchange.pin->pem.size(),
                   .flags = CURL_BLOB_COPY};
    set(CURLOPT_CAINFO_BLOB, &blob);
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_PINNEDPUBLICKEY, exchange.pin->public_key.c_str());
    set(CURLOPT_SSL_CTX_FUNCTION, &set_up_pinned_connection);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(const_cast<Pin*>(exchange.pin)));
  }
  // The request's limits in place of the library's defaults: five minutes to connect, and no
  // other limit at all.
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect.count()));
  set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.limits.low_speed_bytes));
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.limits.low_speed_time.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(exchange.total.count()));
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

std::expected<HttpsResponse, std::string> https_get_once(Exchange& exchange,
                                                         const HttpsRequest& request,
                                                         const BodyTarget& target, CURLcode& code) {
  const EasyHandle handle(curl_easy_init());
  const std::string accept = "Accept: " + request.accept;
  const HeaderList headers(curl_slist_append(nullptr, accept.c_str()));
  if (!handle || !headers) {
    return std::unexpected("the HTTP library could not be initialised");
  }
  BodySink sink{.handle = handle.get(), .target = &target, .limit = request.body_limit};
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  if (const CURLcode set_up =
          configure(handle.get(), exchange, request, headers.get(), sink, error_buffer.data());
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
    // Not following redirects, the library still works out where one leads.
    char* redirect = nullptr;
    if (exchange.pin != nullptr && status >= 300 && status <= 399 &&
        curl_easy_getinfo(handle.get(), CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK &&
        redirect != nullptr) {
      exchange.redirect = redirect;
    }
    return HttpsResponse{.status = status, .body = {}};
  }
  return std::unexpected(error_text(code, error_buffer.data()));
}

// The origin of a URL ("https://host:port"); nothing for an address without one.
std::optional<std::string> origin_of(std::string_view url) {
  const auto parsed = base::parse_url(url);
  if (!parsed || !parsed->host) {
    return std::nullopt;
  }
  return parsed->origin();
}

// The request once more, with the certificate the user trusted for the origin of its address.
// That certificate vouches for that origin alone, so redirects within it are followed here,
// each under the pin, and a redirect anywhere else ends the request. Following that one with
// the system's authorities alone would not trust the pin elsewhere either, but the chosen
// server has no need for it: the update feed names the update file's address itself, and an
// address on another origin is asked with the system's authorities from the start. Refusing
// keeps every connection made under the pin on the one origin the user chose, and leaves no
// change of settings in the middle of a redirect chain to get wrong.
std::expected<HttpsResponse, std::string> https_get_pinned(const HttpsRequest& request,
                                                           const BodyTarget& target) {
  using std::chrono::milliseconds;
  const auto pin = read_pin(request.trusted_certificate);
  if (!pin) {
    return std::unexpected("the trusted certificate cannot be read");
  }
  const auto origin = origin_of(request.url);
  const auto started = std::chrono::steady_clock::now();
  std::string url = request.url;
  for (long redirects = 0;; ++redirects) {
    milliseconds total = request.limits.total;
    if (total != milliseconds::zero()) {
      total -= std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
      if (total <= milliseconds::zero()) {
        return std::unexpected("the request took longer than its time limit");
      }
    }
    Exchange exchange{.url = url, .pin = &*pin, .total = total};
    CURLcode code = CURLE_OK;
    auto response = https_get_once(exchange, request, target, code);
    if (!response || exchange.redirect.empty()) {
      return response;
    }
    if (redirects == kMaxRedirects) {
      return std::unexpected("more than " + std::to_string(kMaxRedirects) + " redirects");
    }
    if (const auto next = origin_of(exchange.redirect); !origin || next != origin) {
      return std::unexpected("a redirect to " + next.value_or(exchange.redirect) + " leaves " +
                             origin.value_or(request.url) +
                             ", the only origin the trusted certificate counts for");
    }
    url = std::move(exchange.redirect);
  }
}

}  // namespace

std::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request,
                                                    const BodyTarget& target) {
  if (!initialise_library()) {
    return std::unexpected("the HTTP library could not be initialised");
  }
  CURLcode code = CURLE_OK;
  Exchange exchange{.url = request.url, .pin = nullptr, .total = request.limits.total};
  auto response = https_get_once(exchange, request, target, code);
  if (!response && certificate_refused(code) && !request.trusted_certificate.empty()) {
    response = https_get_pinned(request, target);
  }
  return response;
}

std::optional<std::string> public_key_pin(std::string_view pem) {
  const Certificate certificate = read_pem_certificate(pem);
  return certificate ? key_pin_of(certificate.get()) : std::nullopt;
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
