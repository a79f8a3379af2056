#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The one server certificate the user chose to trust although the system does not, kept in
// "trusted_certificate.json" of the configuration directory, readable by the user alone. It
// belongs to one server origin and counts only while that server is the chosen one.
namespace krt::server {

struct TrustedCertificate {
  std::string origin;  // the server origin it was trusted for
  std::string pem;
  std::string sha256;  // as read_certificate writes it
};

// The kept certificate; nothing when there is none, or the file is not one this program
// wrote (no origin, or no certificate in it).
std::optional<TrustedCertificate> load_trusted_certificate();

// Keeps `pem` for `origin` in place of any other, written atomically with mode 0600.
std::expected<void, std::string> save_trusted_certificate(std::string_view origin,
                                                          std::string_view pem);

// Removes the kept certificate; none kept counts as removed.
std::expected<void, std::string> forget_trusted_certificate();

// Removes the kept certificate unless it belongs to `origin`.
void forget_trusted_certificate_unless(std::string_view origin);

// The kept certificate, when it belongs to the chosen server and `url` is an address of that
// server; otherwise empty.
std::string trusted_certificate_for(std::string_view url);

}  // namespace krt::server
