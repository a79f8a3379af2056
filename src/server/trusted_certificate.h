#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The server certificate the user chose to trust for a server although the system does not,
// kept in "trusted_certificate.json" of the server's own directory in the configuration
// directory (servers/<server>, see base/origin_directory.h), readable by the user alone. Each
// server keeps its own; it counts only while that server is the chosen one.
namespace krt::server {

struct TrustedCertificate {
  std::string origin;  // the server origin it was trusted for
  std::string pem;
  std::string sha256;  // as read_certificate writes it
};

// The largest kept file honoured; the program's own is a few kilobytes.
inline constexpr std::size_t kKeptCertificateFileLimit = 64 * 1024;

// What the configuration directory holds. A file that is there but could have been put or
// changed by someone else, or is not one this program wrote, is not honoured: it is a link, is
// not the user's own or others may read or write it, is larger than kKeptCertificateFileLimit,
// holds more than one certificate, or lacks the origin or the certificate.
struct KeptCertificate {
  std::optional<TrustedCertificate> honoured;
  // Why the file that is there is not honoured; empty when it is, or when there is none.
  std::string not_accepted;
};

// What the server `origin`'s directory holds; a record of another server is not honoured.
KeptCertificate read_kept_certificate(std::string_view origin);

// The honoured kept certificate of `origin`; nothing when there is none or it is not honoured.
std::optional<TrustedCertificate> load_trusted_certificate(std::string_view origin);

// Whether the kept certificate is valid today: an expired one, or one not valid yet, is never
// accepted, whoever trusted it.
bool in_date(const TrustedCertificate& certificate);

// Keeps `pem` for `origin` in place of the one it had, written atomically with mode 0600.
std::expected<void, std::string> save_trusted_certificate(std::string_view origin,
                                                          std::string_view pem);

// Removes the kept certificate of `origin`; none kept counts as removed.
std::expected<void, std::string> forget_trusted_certificate(std::string_view origin);

// Earlier versions kept one certificate, for the server chosen then, in
// "trusted_certificate.json" of the configuration directory itself. An honoured one becomes
// its server's (unless that server has one already) and the old file goes; one that is not
// honoured is left where it is, where nothing reads it any more.
void adopt_trusted_certificate_of_one_server();

// The kept certificate, when it belongs to `chosen_origin`, the chosen server's origin, is
// valid today, and `url` is an address of that server; otherwise empty.
std::string trusted_certificate_for(std::string_view url, std::string_view chosen_origin);

}  // namespace krt::server
