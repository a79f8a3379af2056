/*
 * Reads PEM certificates with GLib's TLS classes, to describe them and to check them against a
 * host and the clock. Both public functions begin with parse, which turns a GError into text, and
 * stop there when it fails. The strings and dates GLib returns belong to the caller; text_of and
 * utc_time take them over, so a getter's result can be passed straight in. No state is kept
 * between calls.
 */
#include "server/certificate_facts.h"

#include <gio/gio.h>

#include "base/glib_holders.h"

namespace krt::server {
namespace {

std::expected<base::GObjectPtr<GTlsCertificate>, std::string> parse(std::string_view pem) {
  // The copy supplies the terminating NUL that a string_view need not have; the length -1 below
  // makes GLib look for it.
  const std::string text(pem);
  base::GUniquePtr<GError> error;
  auto certificate =
      base::adopt_gobject(g_tls_certificate_new_from_pem(text.c_str(), -1, base::out_ptr(error)));
  if (!certificate) {
    return std::unexpected("not a certificate: " +
                           std::string(error ? error->message : "nothing read"));
  }
  return certificate;
}

// Takes ownership of `owned` and frees it; null gives an empty string.
std::string text_of(gchar* owned) {
  const base::GUniquePtr<gchar> holder(owned);
  return holder ? std::string(holder.get()) : std::string();
}

// Takes over the reference to `owned` and drops it once the UTC copy is made. Null or a failed
// conversion gives an empty string; 12:00 at +02:00 is written as 10:00:00Z.
std::string utc_time(GDateTime* owned) {
  if (owned == nullptr) {
    return {};
  }
  GDateTime* utc = g_date_time_to_utc(owned);
  g_date_time_unref(owned);
  if (utc == nullptr) {
    return {};
  }
  std::string text = text_of(g_date_time_format(utc, "%Y-%m-%dT%H:%M:%SZ"));
  g_date_time_unref(utc);
  return text;
}

std::string grouped_sha256(const GByteArray* der) {
  const base::GUniquePtr<gchar> hex(
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, der->data, der->len));
  std::string grouped;
  for (const char* digit = hex.get(); *digit != '\0'; ++digit) {
    // A finished pair leaves the length at 2, 5, 8 and so on, each 2 modulo 3, so the colon comes
    // just before the next pair and never at the end. The 64 digits become 95 characters.
    if (!grouped.empty() && grouped.size() % 3 == 2) {
      grouped += ':';
    }
    grouped += g_ascii_toupper(*digit);
  }
  return grouped;
}

}  // namespace

std::expected<CertificateFacts, std::string> read_certificate(std::string_view pem) {
  const auto certificate = parse(pem);
  if (!certificate) {
    return std::unexpected(certificate.error());
  }
  GTlsCertificate* parsed = certificate->get();
  GByteArray* der = nullptr;
  // g_object_get hands over a reference of its own, which is released below once the hash is
  // taken.
  g_object_get(parsed, "certificate", &der, nullptr);
  if (der == nullptr) {
    return std::unexpected("the certificate has no DER encoding");
  }
  CertificateFacts facts{
      .subject = text_of(g_tls_certificate_get_subject_name(parsed)),
      .issuer = text_of(g_tls_certificate_get_issuer_name(parsed)),
      .valid_from = utc_time(g_tls_certificate_get_not_valid_before(parsed)),
      .valid_until = utc_time(g_tls_certificate_get_not_valid_after(parsed)),
      .sha256 = grouped_sha256(der),
  };
  g_byte_array_unref(der);
  return facts;
}

std::expected<shell::CertificateErrors, std::string> check_host_and_time(std::string_view pem,
                                                                         std::string_view host) {
  const auto certificate = parse(pem);
  if (!certificate) {
    return std::unexpected(certificate.error());
  }
  const std::string name(host);
  // The address only carries the name to compare; creating it looks nothing up.
  const base::GObjectPtr<GSocketConnectable> identity =
      base::adopt_gobject(g_network_address_new(name.c_str(), 443));
  // Without an authority to check against, the library checks the name but not the time.
  const GTlsCertificateFlags flags =
      g_tls_certificate_verify(certificate->get(), identity.get(), nullptr);
  GDateTime* now = g_date_time_new_now_utc();
  GDateTime* from = g_tls_certificate_get_not_valid_before(certificate->get());
  GDateTime* until = g_tls_certificate_get_not_valid_after(certificate->get());
  // A missing date counts as an error, since validity cannot be shown without it. Both limits are
  // inclusive: a time equal to either one is still valid.
  const shell::CertificateErrors errors{
      .wrong_host = (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) != 0,
      .not_yet_valid = from == nullptr || g_date_time_compare(now, from) < 0,
      .expired = until == nullptr || g_date_time_compare(now, until) > 0,
  };
  // Each date is a reference owned here and is needed until the comparisons are done; a missing
  // one is null and must not be unreferenced.
  for (GDateTime* time : {now, from, until}) {
    if (time != nullptr) {
      g_date_time_unref(time);
    }
  }
  return errors;
}

}  // namespace krt::server
