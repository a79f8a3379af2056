#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/certificate_facts.h"
#include "server/chosen_server.h"
#include "server/publicly_trusted_servers.h"
#include "shell/api/shell_api.h"
#include "shell/api/window_options.h"

// Trusting the chosen server's certificate when the system does not: what the failure page
// says about a refused certificate, the user's one knowing way to trust it, and forgetting it
// again.
namespace krt::server {

// What is wrong with a refused certificate, as the failure page names it. Only an unknown
// issuer can be trusted; a certificate that is wrong in any other way never can.
enum class CertificateVerdict {
  kUnknownIssuer,  // signed by no authority the system trusts, or by itself
  kChanged,        // ... and another certificate than the one the server was trusted with before
  kNotPrivate,     // ... from the built-in server, whose certificate always has a known issuer
  kWrongHost,
  kExpired,
  kNotYetValid,
  kRevoked,
  kInsecure,
  kOther,
};

// The name the failure page is given: "unknown-issuer", "changed", "not-private", ...
std::string_view verdict_name(CertificateVerdict verdict);

// What the program knew of a server's certificates before one was refused.
enum class PriorTrust {
  kNone,
  kPublic,   // the program loaded the server before with a certificate the system trusts
  kBuiltIn,  // the built-in default server, which always has a publicly trusted certificate
};

// The verdict on a refused certificate with `errors`, whose fingerprint is `presented`, given
// the fingerprint of the certificate the user trusted for the same server, if any, and what
// else the program knew of the server.
CertificateVerdict judge_certificate(const shell::CertificateErrors& errors,
                                     std::string_view presented,
                                     std::optional<std::string_view> trusted, PriorTrust prior);

// The certificate of the chosen server's page that was refused last, until the user trusts
// it or another refusal takes its place. Any thread.
class CertificateTrust {
 public:
  // Trusts for the server `chosen` names, and remembers the publicly trusted servers in
  // `publicly_trusted`.
  CertificateTrust(std::shared_ptr<const ChosenServer> chosen,
                   std::shared_ptr<PubliclyTrustedServers> publicly_trusted);

  // A window's page was refused for `certificate`: its verdict. Kept for the user to trust only
  // when the page is the chosen server's; another site's certificate is only judged.
  CertificateVerdict refused(std::string_view page, const shell::RefusedCertificate& certificate);
  // A window's page was loaded over https with the certificate `pem`, which the system's
  // authorities vouch for or not. For the chosen server this ends the offer to trust an
  // earlier refused certificate; a certificate the system vouches for (and that is not the one
  // the user trusted) marks the server as publicly trusted and drops the user's trust: the
  // server moved to a public certificate. Reads and writes files: not on the UI thread.
  void loaded(std::string_view page, std::string_view pem, bool vouched_for_by_system);

  // `server_certificate`: the refused certificate of the chosen server, if any, and the one
  // the user trusts for it, if any; whether a kept certificate file was not accepted, and
  // whether the server is remembered as publicly trusted.
  shell::CommandResult describe() const;
  // `trust_server_certificate {sha256}`: asks the user in a dialog of the desktop; once they
  // agree, keeps the certificate, lets the web view accept it and loads the refused page. One
  // question at a time: a second call while one is open answers kAlreadyAsking.
  shell::CommandResult trust(shell::Shell& shell, const shell::CommandCall& call);
  // `forget_server_certificate`: the certificate is asked about again from the next start on,
  // and the chosen server is no longer remembered as publicly trusted.
  shell::CommandResult forget();
  // A server the reader removed: its trusted certificate and the memory that it is publicly
  // trusted go. Best effort.
  void forget_server(std::string_view origin);

 private:
  struct Refusal {
    std::string page;
    std::string origin;
    std::string host;
    std::string pem;
    CertificateFacts facts;
    CertificateVerdict verdict = CertificateVerdict::kOther;
    std::string trusted_sha256;  // of the certificate trusted before, when it changed
  };

  std::optional<Refusal> current_refusal() const;
  PriorTrust prior_trust(std::string_view origin) const;

  std::shared_ptr<const ChosenServer> m_chosen;
  std::shared_ptr<PubliclyTrustedServers> m_publicly_trusted;
  mutable std::mutex m_mutex;
  std::optional<Refusal> m_refusal;
  bool m_asking = false;
};

// The error codes of the commands above.
inline constexpr std::string_view kNothingToTrust = "nothing to trust";
inline constexpr std::string_view kNotTrustable = "not trustable";
inline constexpr std::string_view kAlreadyAsking = "already asking";

// The table entries of the three commands above; only the program's own pages hold them.
std::vector<shell::CommandSpec> certificate_commands(shell::Shell& shell,
                                                     std::shared_ptr<CertificateTrust> trust);

// Lets the web view accept the certificate the user trusted for `origin`, when it is that
// server's and valid today; at start, before the first page loads.
void accept_trusted_certificate(shell::Shell& shell, std::string_view origin);

}  // namespace krt::server
