#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/api/window_options.h"

// Reading a server's certificate: what the user is shown of it, and what is wrong with it for
// a host today.
namespace krt::server {

struct CertificateFacts {
  std::string subject;  // the distinguished names as the TLS library writes them
  std::string issuer;
  std::string valid_from;  // RFC 3339 in UTC; empty when the certificate does not say
  std::string valid_until;
  std::string sha256;  // of its DER encoding: upper-case hex pairs joined by ":"
};

// Fails on a text that is not a PEM certificate.
std::expected<CertificateFacts, std::string> read_certificate(std::string_view pem);

// Whether the certificate names `host` and is valid now. Who issued it is not checked: the
// caller knows that from the TLS library, so `unknown_issuer` is never set.
std::expected<shell::CertificateErrors, std::string> check_host_and_time(std::string_view pem,
                                                                         std::string_view host);

}  // namespace krt::server
