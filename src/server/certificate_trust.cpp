/*
 * Judges certificates that the web view refused, offers the chosen server's for trust, and keeps
 * or drops the user's decision. A refused page enters through `refused`, which merges the engine's
 * errors with its own checks, gets a verdict from `judge_certificate` and holds the result in
 * `m_refusal`. `describe` and `trust` read that offer as a copy through `current_refusal`, while
 * `loaded` ends it once the server answers. The mutex guards `m_refusal` and `m_asking`, and
 * `trust` releases it while its dialog is open, so it checks the offer again afterwards. At start,
 * `accept_trusted_certificate` hands the kept certificate to the web view.
 */
#include "server/certificate_trust.h"

#include <utility>

#include "base/app_identity.h"
#include "base/program_language.h"
#include "base/url/url.h"
#include "server/server_address.h"
#include "server/server_commands.h"
#include "server/trusted_certificate.h"

namespace krt::server {
namespace {

using shell::CommandCall;
using shell::CommandResult;
// The host as the web view names it: an IPv6 address without its brackets.
std::string engine_host(std::string host) {
  // "[::1]" becomes "::1"; a name without brackets, and the bare "[]", pass through unchanged.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// The server as the user knows it: its host, and its port when it is not the default one.
std::string shown_server(const base::Url& url) {
  // A URL without a host gives an empty name. With port 8443 on example.org the result is
  // "example.org:8443".
  std::string shown = url.host.value_or("");
  if (url.port) {
    shown += ":" + std::to_string(*url.port);
  }
  return shown;
}

// The fingerprint in two lines of sixteen bytes, which fit the dialog.
std::string fingerprint_lines(const std::string& sha256) {
  // Each byte takes three characters, two hex digits and a colon, so a line of sixteen is 48. A
  // SHA-256 text has 32 * 3 - 1 = 95 characters: the first line takes 47 of them, the colon at
  // index 47 gives way to the line break, and the second line takes the last 47.
  constexpr std::size_t kLine = 16 * 3;
  return sha256.size() > kLine ? sha256.substr(0, kLine - 1) + "\n" + sha256.substr(kLine) : sha256;
}

// The search goes on behind the inserted value, so a value that contains `name` is not replaced
// again without end. `name` must not be empty: an empty one is found at every position and the
// loop would not finish.
std::string replaced(std::string text, std::string_view name, std::string_view value) {
  for (std::size_t at = text.find(name); at != std::string::npos;
       at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
  return text;
}

// The dialog's title is the program's name, as for its other questions; the question leads the
// message.
struct DialogTexts {
  std::string message;
  // `trust` compares the dialog's answer with index 1, so the order here decides which button
  // means consent.
  std::vector<std::string> buttons;  // cancel, trust
};

// The language is read once, so that the message and both buttons agree. `{server}` stands several
// times in each text, which is why `replaced` goes through all occurrences.
DialogTexts trust_dialog(const std::string& server, const std::string& sha256) {
  const auto language = base::program_language();
  const auto pick = [language](std::string_view german, std::string_view english) {
    return std::string(base::in_language(language, german, english));
  };
  DialogTexts texts{
      .message = pick(
          "Dem Zertifikat von {server} vertrauen?\n\n"
          "KRT kann nicht bestätigen, wer {server} betreibt: Sein Zertifikat ist von keiner "
          "Stelle unterschrieben, der dieser Computer vertraut. Vertrauen Sie ihm nur, wenn Ihre "
          "Organisation Ihnen diesen Fingerabdruck genannt hat:\n\nSHA-256\n{fingerprint}\n\n"
          "KRT nimmt dieses Zertifikat dann für {server} an und warnt Sie, wenn der Server "
          "einmal ein anderes vorlegt.",
          "Trust the certificate of {server}?\n\n"
          "KRT cannot confirm who runs {server}: its certificate is not signed by an authority "
          "this computer trusts. Trust it only if your organisation gave you this "
          "fingerprint:\n\nSHA-256\n{fingerprint}\n\nKRT then accepts this certificate for "
          "{server}, and warns you if the server ever presents another one."),
      .buttons = {pick("Abbrechen", "Cancel"), pick("Vertrauen", "Trust")},
  };
  texts.message = replaced(replaced(texts.message, "{server}", server), "{fingerprint}",
                           fingerprint_lines(sha256));
  return texts;
}

// `describe` uses this for the refused and for the trusted certificate, so both have the same
// keys. A date the certificate does not give goes out as an empty string, not as null.
base::OrderedJson facts_json(const CertificateFacts& facts) {
  return base::OrderedJson{{"subject", facts.subject},
                           {"issuer", facts.issuer},
                           {"validFrom", facts.valid_from},
                           {"validUntil", facts.valid_until},
                           {"sha256", facts.sha256}};
}

// Only the three flags that `check_host_and_time` can find are merged; the others stay as the
// engine set them. If the engine reports just an unknown issuer for a certificate that has also
// expired, the merged errors hold both, and the verdict is kExpired instead of the trustable
// kUnknownIssuer.
shell::CertificateErrors together(shell::CertificateErrors engine,
                                  const shell::CertificateErrors& own) {
  engine.wrong_host = engine.wrong_host || own.wrong_host;
  engine.not_yet_valid = engine.not_yet_valid || own.not_yet_valid;
  engine.expired = engine.expired || own.expired;
  return engine;
}

}  // namespace

// These strings reach the page as `verdict` in the answer of `describe`, so changing one changes
// what the page must understand. The switch has no default, which lets a compiler warn about a new
// enumerator without a name; the last return serves values outside the enumeration.
std::string_view verdict_name(CertificateVerdict verdict) {
  switch (verdict) {
    case CertificateVerdict::kUnknownIssuer:
      return "unknown-issuer";
    case CertificateVerdict::kChanged:
      return "changed";
    case CertificateVerdict::kNotPrivate:
      return "not-private";
    case CertificateVerdict::kWrongHost:
      return "wrong-host";
    case CertificateVerdict::kExpired:
      return "expired";
    case CertificateVerdict::kNotYetValid:
      return "not-yet-valid";
    case CertificateVerdict::kRevoked:
      return "revoked";
    case CertificateVerdict::kInsecure:
      return "insecure";
    case CertificateVerdict::kOther:
      return "other";
  }
  return "other";
}

// The first matching rule wins, so a certificate that is both revoked and expired is kRevoked. One
// whose fingerprint equals `trusted` gets no special treatment: it runs through the same rules,
// and with no other error and no prior trust it ends as kUnknownIssuer.
CertificateVerdict judge_certificate(const shell::CertificateErrors& errors,
                                     std::string_view presented,
                                     std::optional<std::string_view> trusted, PriorTrust prior) {
  // Another certificate than the trusted one, from an issuer nobody vouches for, is what an
  // attacker in the middle would present: that warning comes before anything else.
  if (errors.unknown_issuer && trusted && *trusted != presented) {
    return CertificateVerdict::kChanged;
  }
  if (errors.revoked) {
    return CertificateVerdict::kRevoked;
  }
  if (errors.wrong_host) {
    return CertificateVerdict::kWrongHost;
  }
  if (errors.expired) {
    return CertificateVerdict::kExpired;
  }
  if (errors.not_yet_valid) {
    return CertificateVerdict::kNotYetValid;
  }
  if (errors.insecure) {
    return CertificateVerdict::kInsecure;
  }
  // Errors with no flag set at all also end here. Past this line an unknown issuer is the only
  // thing wrong, which is the condition for offering trust.
  if (errors.other || !errors.unknown_issuer) {
    return CertificateVerdict::kOther;
  }
  // A server known by a certificate that the system trusts does not turn to one of its own
  // overnight; whoever sits between the reader and the server might.
  switch (prior) {
    case PriorTrust::kBuiltIn:
      return CertificateVerdict::kNotPrivate;
    case PriorTrust::kPublic:
      return CertificateVerdict::kChanged;
    case PriorTrust::kNone:
      break;
  }
  return CertificateVerdict::kUnknownIssuer;
}

CertificateTrust::CertificateTrust(std::shared_ptr<const ChosenServer> chosen,
                                   std::shared_ptr<PubliclyTrustedServers> publicly_trusted)
    : m_chosen(std::move(chosen)), m_publicly_trusted(std::move(publicly_trusted)) {
}

// The built-in server is tested first, so it is kBuiltIn whether or not it is also remembered as
// publicly trusted.
PriorTrust CertificateTrust::prior_trust(std::string_view origin) const {
  if (origin == default_server_origin()) {
    return PriorTrust::kBuiltIn;
  }
  return m_publicly_trusted->contains(origin) ? PriorTrust::kPublic : PriorTrust::kNone;
}

// The lock is held to the end, so the old offer is dropped and the new one set as one step for
// other threads. `ChosenServer` takes its own mutex inside this one and does not call back into
// this class.
CertificateVerdict CertificateTrust::refused(std::string_view page,
                                             const shell::RefusedCertificate& certificate) {
  const auto url = base::parse_url(page);
  const auto facts = read_certificate(certificate.pem);
  const std::scoped_lock lock(m_mutex);
  // Dropped before any check: a refusal for another site, or one that cannot be read, ends the
  // earlier offer too.
  m_refusal.reset();
  if (!url || !url->host || (url->scheme != "https" && url->scheme != "http") || !facts) {
    return CertificateVerdict::kOther;
  }
  const std::string origin = url->origin();
  const std::string host = engine_host(*url->host);
  const auto own = check_host_and_time(certificate.pem, host);
  // When the own check fails, the engine's errors count alone.
  const shell::CertificateErrors errors =
      own ? together(certificate.errors, *own) : certificate.errors;
  const bool is_server = m_chosen->is(origin);
  // For a site other than the chosen server nothing is loaded, so its verdict rests on the errors
  // and on `prior_trust` alone.
  const auto kept = is_server ? load_trusted_certificate(origin) : std::nullopt;
  // A kept certificate that names another origin counts as none; its fingerprint must not turn
  // this server's refusal into kChanged.
  const bool kept_for_it = kept && kept->origin == origin;
  const CertificateVerdict verdict =
      judge_certificate(errors, facts->sha256,
                        kept_for_it ? std::optional<std::string_view>(kept->sha256) : std::nullopt,
                        prior_trust(origin));
  if (is_server) {
    // `trusted_sha256` stays empty when kChanged comes from the memory of public trust and no
    // certificate was kept; `describe` then leaves out `trustedSha256`.
    m_refusal = Refusal{
        .page = url->href(),
        .origin = origin,
        .host = host,
        .pem = certificate.pem,
        .facts = *facts,
        .verdict = verdict,
        .trusted_sha256 =
            verdict == CertificateVerdict::kChanged && kept_for_it ? kept->sha256 : std::string(),
    };
  }
  return verdict;
}

void CertificateTrust::loaded(std::string_view page, std::string_view pem,
                              bool vouched_for_by_system) {
  const auto url = base::parse_url(page);
  if (!url || url->scheme != "https" || !m_chosen->is(url->origin())) {
    return;
  }
  const std::string origin = url->origin();
  {
    // The server answered: an offer made for an earlier refusal would outlive what it answered.
    const std::scoped_lock lock(m_mutex);
    // A refusal held for another origin is left alone; `current_refusal` hides it as long as that
    // server is not the chosen one.
    if (m_refusal && m_refusal->origin == origin) {
      m_refusal.reset();
    }
  }
  // The file work below runs after the mutex is released, so `describe` and `refused` do not wait
  // for it here.
  const auto facts = read_certificate(pem);
  if (!vouched_for_by_system || !facts) {
    return;
  }
  // The engine may count the certificate the user trusted as vouched for; only another one tells
  // that the server moved to a public certificate.
  const auto kept = load_trusted_certificate(origin);
  if (kept) {
    // Returning before `remember` matters: if the user's own certificate marked the server as
    // publicly trusted, `prior_trust` would give kPublic and the next refusal of that same
    // certificate would be judged kChanged.
    if (kept->sha256 == facts->sha256) {
      return;
    }
    (void)forget_trusted_certificate(origin);
  }
  m_publicly_trusted->remember(origin);
}

// Gives a copy, so callers can work with it for long without the lock. A refusal of a server no
// longer chosen is hidden, not erased: it shows again if the user returns to that server before
// something else clears it.
std::optional<CertificateTrust::Refusal> CertificateTrust::current_refusal() const {
  std::optional<Refusal> refusal;
  {
    const std::scoped_lock lock(m_mutex);
    refusal = m_refusal;
  }
  // The user may have chosen another server since.
  if (refusal && !m_chosen->is(refusal->origin)) {
    return std::nullopt;
  }
  return refusal;
}

CommandResult CertificateTrust::describe() const {
  // `refused` and `trusted` are there in every answer, null when there is nothing to tell;
  // `keptNotAccepted` and `publiclyTrusted` appear only when they apply.
  base::OrderedJson answer = {{"refused", nullptr}, {"trusted", nullptr}};
  if (const auto refusal = current_refusal()) {
    base::OrderedJson refused = facts_json(refusal->facts);
    refused["verdict"] = verdict_name(refusal->verdict);
    refused["page"] = refusal->page;
    // The same condition that `trust` enforces; the two must change together, or the page offers
    // what the command rejects.
    refused["canTrust"] = refusal->verdict == CertificateVerdict::kUnknownIssuer;
    if (!refusal->trusted_sha256.empty()) {
      refused["trustedSha256"] = refusal->trusted_sha256;
    }
    answer["refused"] = std::move(refused);
  }
  const auto kept = read_kept_certificate(m_chosen->origin());
  if (kept.honoured) {
    if (const auto facts = read_certificate(kept.honoured->pem)) {
      answer["trusted"] = facts_json(*facts);
    }
  }
  if (!kept.not_accepted.empty()) {
    answer["keptNotAccepted"] = kept.not_accepted;
  }
  if (m_publicly_trusted->contains(m_chosen->origin())) {
    answer["publiclyTrusted"] = true;
  }
  return answer;
}

// Works on the copy taken at the start, so the certificate that is saved is the one whose
// fingerprint the dialog showed, whatever happens to `m_refusal` meanwhile.
CommandResult CertificateTrust::trust(shell::Shell& shell, const CommandCall& call) {
  const auto refusal = current_refusal();
  if (!refusal) {
    return std::unexpected(std::string(kNothingToTrust));
  }
  // The caller names the fingerprint it showed. If another certificate was refused since, the two
  // differ and no dialog opens.
  if (refusal->verdict != CertificateVerdict::kUnknownIssuer ||
      call.args["sha256"].get<std::string>() != refusal->facts.sha256) {
    return std::unexpected(std::string(kNotTrustable));
  }
  {
    const std::scoped_lock lock(m_mutex);
    // Testing and setting happen in one step under the lock, so of two simultaneous calls only one
    // opens the dialog. For the other the flag was already true and stays so.
    if (std::exchange(m_asking, true)) {
      return std::unexpected(std::string(kAlreadyAsking));
    }
  }
  const auto url = base::parse_url(refusal->origin);
  const DialogTexts texts = trust_dialog(shown_server(*url), refusal->facts.sha256);
  // Called without the lock: pages can be refused or loaded while the user thinks.
  const auto answer = shell.show_message_dialog(shell::DialogKind::Warning, base::kProductName,
                                                texts.message, texts.buttons);
  {
    const std::scoped_lock lock(m_mutex);
    m_asking = false;
  }
  // A dialog without an answer and the cancel button (index 0) both give `trusted: false`, which
  // is a normal result and not an error.
  if (answer != std::optional<std::size_t>(1)) {
    return base::OrderedJson{{"trusted", false}};
  }
  // Another refusal, or another server, may have come while the dialog was open.
  const auto still = current_refusal();
  if (!still || still->facts.sha256 != refusal->facts.sha256) {
    return std::unexpected(std::string(kNothingToTrust));
  }
  // Saved before the web view is told: if the file cannot be written, nothing is accepted and the
  // offer stays open.
  if (auto saved = save_trusted_certificate(refusal->origin, refusal->pem); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  if (auto accepted = shell.trust_certificate(refusal->host, refusal->pem); !accepted) {
    return std::unexpected(std::move(accepted.error()));
  }
  {
    const std::scoped_lock lock(m_mutex);
    // Cleared before navigating, because the page may be refused again and the new refusal must
    // not be wiped by this reset.
    m_refusal.reset();
  }
  if (auto shown = shell.navigate(kMainWindow, refusal->page); !shown) {
    return std::unexpected(std::move(shown.error()));
  }
  return base::OrderedJson{{"trusted", true}};
}

// The origin is read once, so both steps concern the same server even if the choice changes in
// between. If the kept certificate cannot be removed, the memory of public trust stays as well.
CommandResult CertificateTrust::forget() {
  const std::string origin = m_chosen->origin();
  if (auto forgotten = forget_trusted_certificate(origin); !forgotten) {
    return std::unexpected(std::move(forgotten.error()));
  }
  m_publicly_trusted->forget(origin);
  return base::OrderedJson{{"forgotten", true}};
}

// Unlike `forget`, it drops the memory of public trust even when removing the certificate fails.
void CertificateTrust::forget_server(std::string_view origin) {
  static_cast<void>(forget_trusted_certificate(origin));
  m_publicly_trusted->forget(origin);
}

std::vector<shell::CommandSpec> certificate_commands(shell::Shell& shell,
                                                     std::shared_ptr<CertificateTrust> trust) {
  using shell::BodyKind;
  using shell::Execution;
  // Each handler holds its own `shared_ptr`, so the trust object lives as long as the table
  // entries. `shell` is captured by reference and must outlive them.
  return {
      {"server_certificate",
       "",
       {},
       BodyKind::JsonObject,
       Execution::Worker,
       [trust](const CommandCall&) { return trust->describe(); }},
      {"trust_server_certificate",
       "",
       {"sha256"},
       BodyKind::JsonObject,
       // The question may stay open for long: it must not keep one of the few workers from the
       // page's other calls.
       Execution::OwnThread,
       [trust, &shell](const CommandCall& call) { return trust->trust(shell, call); }},
      {"forget_server_certificate",
       "",
       {},
       BodyKind::JsonObject,
       Execution::Worker,
       [trust](const CommandCall&) { return trust->forget(); }},
  };
}

// Does nothing when no certificate is kept, the origin does not parse or the certificate is out of
// date. The host goes without IPv6 brackets, in the same form that `refused` stores for `trust`.
void accept_trusted_certificate(shell::Shell& shell, std::string_view origin) {
  const auto kept = load_trusted_certificate(origin);
  const auto url = base::parse_url(origin);
  if (kept && url && url->host && in_date(*kept)) {
    (void)shell.trust_certificate(engine_host(*url->host), kept->pem);
  }
}

}  // namespace krt::server
