#include "server/certificate_trust.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/file_io.h"
#include "server/certificate_facts.h"
#include "server/publicly_trusted_servers.h"
#include "server/server_commands.h"
#include "server/server_store.h"
#include "server/trusted_certificate.h"
#include "support/recording_shell.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::server {
namespace {

using krt::testing::dialog_call;
using krt::testing::navigate_call;
using krt::testing::RecordingShell;
using krt::testing::ScopedEnv;
using krt::testing::ShellCall;
using krt::testing::TempDir;
using krt::testing::trust_certificate_call;
using shell::CertificateErrors;

constexpr std::string_view kServer = "https://localhost:8443";
// Lies on kServer but adds a path and a query: judging has to reduce it to the origin, while the
// return after trusting has to lead to the full page.
constexpr std::string_view kPage = "https://localhost:8443/reader/doc?x=1";

// Self-signed certificates made by openssl for this run, with the test data's script.
class Certificates {
 public:
  // localhost and other name the same host but are different certificates, which is what a changed
  // certificate looks like. expired lies wholly in the past and future wholly ahead, and builtin
  // names the host the program treats as its built-in server.
  Certificates() {
    make("localhost", "DNS:localhost");
    make("other", "DNS:localhost");
    make("expired", "DNS:localhost", "20200101000000Z", "20200201000000Z");
    make("future", "DNS:localhost", "20400101000000Z", "20400201000000Z");
    make("builtin", "DNS:krt.example.org");
  }
  std::string pem(const std::string& name) const {
    return base::read_file(m_directory.path() / (name + ".pem")).value();
  }
  // The fingerprint as openssl writes it: "sha256 Fingerprint=AB:CD:...".
  std::string openssl_sha256(const std::string& name) const {
    const auto out = m_directory.path() / (name + ".sha256");
    const std::string command = "openssl x509 -noout -fingerprint -sha256 -in '" +
                                (m_directory.path() / (name + ".pem")).string() + "' > '" +
                                out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::string text = base::read_file(out).value();
    text = text.substr(text.find('=') + 1);
    return text.substr(0, text.find('\n'));
  }

 private:
  // Returns void because ASSERT_EQ needs that, and a constructor cannot hold it; after a failure
  // the constructor goes on with the next certificate. The two times go together: end is passed on
  // only when start is given. name and sans reach the shell unquoted, so they must stay free of
  // blanks and special characters.
  void make(const std::string& name, const std::string& sans, const std::string& start = {},
            const std::string& end = {}) {
    std::string command = std::string(KRT_TEST_DATA_DIR) + "/certificates/make_certificate.sh '" +
                          m_directory.path().string() + "' " + name + " " + sans;
    if (!start.empty()) {
      command += " " + start + " " + end;
    }
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  TempDir m_directory;
};

// Made on the first use and kept to the end of the process, so the fingerprint taken by one call
// belongs to the PEM taken by another, also across tests.
const Certificates& certificates() {
  static const Certificates made;
  return made;
}

// An unknown issuer alone leads to kUnknownIssuer, the verdict the user may overrule. The rows
// also fix the precedence: a fingerprint differing from the trusted one wins over expiry, but not
// when the issuer is known, where BB:02 is passed over and kExpired is told. Revocation wins over
// a wrong host. No error at all is still a refusal and gives kOther.
TEST(JudgeCertificate, OnlyAnUnknownIssuerAloneCanBeTrusted) {
  using enum CertificateVerdict;
  const std::string presented = "AA:01";
  struct {
    const char* name;
    CertificateErrors errors;
    std::optional<std::string_view> trusted;
    CertificateVerdict verdict;
  } rows[] = {
      {"self-signed", {.unknown_issuer = true}, std::nullopt, kUnknownIssuer},
      {"self-signed, the same one trusted before",
       {.unknown_issuer = true},
       "AA:01",
       kUnknownIssuer},
      {"self-signed, another one trusted before", {.unknown_issuer = true}, "BB:02", kChanged},
      {"changed and expired: the change is told",
       {.unknown_issuer = true, .expired = true},
       "BB:02",
       kChanged},
      {"a trusted issuer's expired one, another trusted before",
       {.expired = true},
       "BB:02",
       kExpired},
      {"self-signed for another host",
       {.unknown_issuer = true, .wrong_host = true},
       std::nullopt,
       kWrongHost},
      {"self-signed and expired",
       {.unknown_issuer = true, .expired = true},
       std::nullopt,
       kExpired},
      {"self-signed, not yet valid",
       {.unknown_issuer = true, .not_yet_valid = true},
       std::nullopt,
       kNotYetValid},
      {"revoked", {.unknown_issuer = true, .revoked = true}, std::nullopt, kRevoked},
      {"revoked for another host", {.wrong_host = true, .revoked = true}, std::nullopt, kRevoked},
      {"a weak signature", {.unknown_issuer = true, .insecure = true}, std::nullopt, kInsecure},
      {"an error the library does not name",
       {.unknown_issuer = true, .other = true},
       std::nullopt,
       kOther},
      {"no error at all", {}, std::nullopt, kOther},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(judge_certificate(row.errors, presented, row.trusted, PriorTrust::kNone), row.verdict)
        << row.name;
  }
}

// With an unknown issuer as the only error, the prior decides: kBuiltIn gives kNotPrivate, even
// for a fingerprint kept earlier, and kPublic gives kChanged. A wrong host or a passed date is
// told in its place, unlike a differing fingerprint in the table above, which wins over expiry.
TEST(JudgeCertificate, AServerKnownByAPublicCertificateIsNeverOfferedOneOfItsOwn) {
  using enum CertificateVerdict;
  const std::string presented = "AA:01";
  struct {
    const char* name;
    CertificateErrors errors;
    std::optional<std::string_view> trusted;
    PriorTrust prior;
    CertificateVerdict verdict;
  } rows[] = {
      {"the built-in server, self-signed",
       {.unknown_issuer = true},
       std::nullopt,
       PriorTrust::kBuiltIn,
       kNotPrivate},
      {"the built-in server, self-signed, the same one kept from earlier",
       {.unknown_issuer = true},
       "AA:01",
       PriorTrust::kBuiltIn,
       kNotPrivate},
      {"the built-in server, self-signed and expired: the date is told",
       {.unknown_issuer = true, .expired = true},
       std::nullopt,
       PriorTrust::kBuiltIn,
       kExpired},
      {"the built-in server for another host",
       {.wrong_host = true},
       std::nullopt,
       PriorTrust::kBuiltIn,
       kWrongHost},
      {"a server loaded before with a public certificate, now self-signed",
       {.unknown_issuer = true},
       std::nullopt,
       PriorTrust::kPublic,
       kChanged},
      {"... and for another host: the host is told",
       {.unknown_issuer = true, .wrong_host = true},
       std::nullopt,
       PriorTrust::kPublic,
       kWrongHost},
      {"a server never loaded, self-signed",
       {.unknown_issuer = true},
       std::nullopt,
       PriorTrust::kNone,
       kUnknownIssuer},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(judge_certificate(row.errors, presented, row.trusted, row.prior), row.verdict)
        << row.name;
  }
}

// The certificate with fixed dates lets the times be compared in full. Being self-signed, it has
// the same name as issuer and subject.
TEST(CertificateFacts, ReadsWhatTheUserIsShown) {
  const auto facts = read_certificate(certificates().pem("expired"));
  ASSERT_TRUE(facts) << facts.error();
  EXPECT_NE(facts->subject.find("CN=expired"), std::string::npos) << facts->subject;
  EXPECT_NE(facts->subject.find("O=KRT test"), std::string::npos) << facts->subject;
  EXPECT_EQ(facts->issuer, facts->subject);
  EXPECT_EQ(facts->valid_from, "2020-01-01T00:00:00Z");
  EXPECT_EQ(facts->valid_until, "2020-02-01T00:00:00Z");
  EXPECT_EQ(facts->sha256, certificates().openssl_sha256("expired"));
  // 32 bytes of two hex digits, joined by colons: 32 * 3 counts a colon after each byte, and the
  // last byte has none, which leaves 95.
  EXPECT_EQ(facts->sha256.size(), 32U * 3 - 1);

  EXPECT_FALSE(read_certificate(""));
  EXPECT_FALSE(read_certificate("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"));
}

TEST(CertificateFacts, ChecksTheHostAndTheTime) {
  struct {
    const char* name;
    const char* certificate;
    const char* host;
    CertificateErrors errors;
  } rows[] = {
      {"its own host, valid now", "localhost", "localhost", {}},
      {"another host", "localhost", "krt.example.org", {.wrong_host = true}},
      {"an address it does not name", "localhost", "127.0.0.1", {.wrong_host = true}},
      {"expired", "expired", "localhost", {.expired = true}},
      {"not yet valid", "future", "localhost", {.not_yet_valid = true}},
  };
  for (const auto& row : rows) {
    const auto errors = check_host_and_time(certificates().pem(row.certificate), row.host);
    ASSERT_TRUE(errors) << row.name << ": " << errors.error();
    EXPECT_EQ(*errors, row.errors) << row.name;
  }
}

class CertificateTrustTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const {
    return m_config.path() /
           "app.krt.desktop/servers/https_localhost_8443/trusted_certificate.json";
  }
  // A call of the setup page.
  static shell::CommandCall setup_call(std::string command, base::OrderedJson args) {
    shell::CommandCall call;
    call.command = std::move(command);
    call.args = std::move(args);
    call.window_label = "main";
    call.origin = "krt://app";
    return call;
  }
  static shell::CommandCall trust_call(const std::string& sha256) {
    return setup_call("trust_server_certificate", {{"sha256", sha256}});
  }
  static std::string sha256(const std::string& name) {
    return read_certificate(certificates().pem(name)).value().sha256;
  }
  CertificateVerdict refuse(std::string_view page, const std::string& name,
                            CertificateErrors errors = {.unknown_issuer = true}) {
    return m_trust.refused(page, {.pem = certificates().pem(name), .errors = errors});
  }

  TempDir m_config;
  ScopedEnv m_env{{"XDG_CONFIG_HOME", m_config.path().string()},
                  {"LANGUAGE", std::nullopt},
                  {"LC_ALL", "C.UTF-8"}};
  RecordingShell m_shell;
  std::shared_ptr<ChosenServer> m_chosen = std::make_shared<ChosenServer>(std::string(kServer));
  ServerGrant m_grant;
  CertificateTrust m_trust{m_chosen, std::make_shared<PubliclyTrustedServers>()};
};

TEST_F(CertificateTrustTest, TrustsTheServersCertificateOnlyWhenTheUserAgrees) {
  ASSERT_EQ(refuse(kPage, "localhost"), CertificateVerdict::kUnknownIssuer);
  const auto described = m_trust.describe();
  ASSERT_TRUE(described) << described.error();
  const auto& refused = (*described)["refused"];
  EXPECT_EQ(refused["verdict"], "unknown-issuer");
  EXPECT_EQ(refused["canTrust"], true);
  EXPECT_EQ(refused["page"], kPage);
  EXPECT_EQ(refused["sha256"], sha256("localhost"));
  EXPECT_EQ(refused["validUntil"].get<std::string>().size(), 20U);
  EXPECT_FALSE(refused.contains("trustedSha256"));
  EXPECT_TRUE((*described)["trusted"].is_null());

  // Closed or cancelled: nothing is kept, nothing accepted.
  for (const auto answer : {std::optional<std::size_t>(), std::optional<std::size_t>(0)}) {
    m_shell.clear();
    m_shell.queue_dialog_answer(answer);
    const auto declined = m_trust.trust(m_shell, trust_call(sha256("localhost")));
    ASSERT_TRUE(declined) << declined.error();
    EXPECT_EQ(*declined, base::OrderedJson({{"trusted", false}}));
    EXPECT_EQ(m_shell.calls_of("trust_cert").size(), 0U);
    EXPECT_FALSE(std::filesystem::exists(file()));
  }

  m_shell.clear();
  m_shell.queue_dialog_answer(1);
  const auto trusted = m_trust.trust(m_shell, trust_call(sha256("localhost")));
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(*trusted, base::OrderedJson({{"trusted", true}}));
  const auto fingerprint = sha256("localhost");
  const std::string message =
      "Trust the certificate of localhost:8443?\n\n"
      "KRT cannot confirm who runs localhost:8443: its certificate is not signed by an "
      "authority this computer trusts. Trust it only if your organisation gave you this "
      "fingerprint:\n\nSHA-256\n" +
      fingerprint.substr(0, 47) + "\n" + fingerprint.substr(48) +
      "\n\nKRT then accepts this certificate for localhost:8443, and warns you if the server "
      "ever presents another one.";
  EXPECT_EQ(m_shell.calls(),
            (std::vector<ShellCall>{
                dialog_call(shell::DialogKind::Warning, "KRT", message, {"Cancel", "Trust"}),
                trust_certificate_call("localhost", certificates().pem("localhost")),
                navigate_call("main", std::string(kPage)),
            }));
  struct stat status {};
  ASSERT_EQ(::stat(file().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
  const auto kept = load_trusted_certificate(kServer);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->origin, kServer);
  EXPECT_EQ(kept->pem, certificates().pem("localhost"));
  EXPECT_EQ(kept->sha256, fingerprint);
  // The refusal is settled: nothing is left to trust, and the kept one is described.
  EXPECT_EQ(m_trust.trust(m_shell, trust_call(fingerprint)).error(), "nothing to trust");
  EXPECT_EQ((*m_trust.describe())["trusted"]["sha256"], fingerprint);
  EXPECT_TRUE((*m_trust.describe())["refused"].is_null());
}

TEST_F(CertificateTrustTest, AsksInTheProgramsLanguage) {
  const ScopedEnv german{{"LC_ALL", "de_DE.UTF-8"}};
  refuse(kPage, "localhost");
  m_shell.queue_dialog_answer(std::nullopt);
  ASSERT_TRUE(m_trust.trust(m_shell, trust_call(sha256("localhost"))));
  const auto dialogs = m_shell.calls_of("dialog");
  ASSERT_EQ(dialogs.size(), 1U);
  EXPECT_EQ(dialogs[0].payload["title"], "KRT");
  EXPECT_TRUE(dialogs[0].payload["message"].get<std::string>().starts_with(
      "Dem Zertifikat von localhost:8443 vertrauen?\n\nKRT kann nicht bestätigen"));
  EXPECT_EQ(dialogs[0].payload["buttons"], base::OrderedJson({"Abbrechen", "Vertrauen"}));
}

// The rows run on one m_trust, so a row that expects no description also shows that the refusal
// described for the row before it is gone. The verdict and the offer are separate matters: the
// server's host at another port is judged unknown-issuer, yet it is not the chosen origin and so
// cannot be trusted.
TEST_F(CertificateTrustTest, NeverOffersWhatCannotBeTrusted) {
  const std::string other_site = "https://krt.example.org/page";
  struct {
    const char* name;
    std::string page;
    const char* certificate;
    CertificateErrors errors;
    const char* verdict;
    bool described;  // the refusal is the chosen server's, so its page shows it
  } rows[] = {
      {"another host's certificate",
       std::string(kPage),
       "localhost",
       {.unknown_issuer = true, .wrong_host = true},
       "wrong-host",
       true},
      {"a name the certificate does not bear, which the library did not say",
       "https://127.0.0.1:8443/",
       "localhost",
       {.unknown_issuer = true},
       "wrong-host",
       false},
      {"expired, found by the program's own check",
       std::string(kPage),
       "expired",
       {.unknown_issuer = true},
       "expired",
       true},
      {"not yet valid",
       std::string(kPage),
       "future",
       {.unknown_issuer = true},
       "not-yet-valid",
       true},
      {"revoked",
       std::string(kPage),
       "localhost",
       {.unknown_issuer = true, .revoked = true},
       "revoked",
       true},
      {"another site", other_site, "localhost", {.unknown_issuer = true}, "wrong-host", false},
      {"another port of the server's host",
       "https://localhost:9443/",
       "localhost",
       {.unknown_issuer = true},
       "unknown-issuer",
       false},
      {"not a certificate", std::string(kPage), "", {.unknown_issuer = true}, "other", false},
  };
  for (const auto& row : rows) {
    m_shell.clear();
    const std::string pem = *row.certificate != '\0' ? certificates().pem(row.certificate) : "x";
    const auto verdict = m_trust.refused(row.page, {.pem = pem, .errors = row.errors});
    EXPECT_EQ(verdict_name(verdict), row.verdict) << row.name;
    const auto refused = (*m_trust.describe())["refused"];
    EXPECT_EQ(!refused.is_null(), row.described) << row.name;
    if (!refused.is_null()) {
      EXPECT_EQ(refused["canTrust"], false) << row.name;
    }
    const auto sha = *row.certificate != '\0' ? sha256(row.certificate) : std::string("x");
    EXPECT_FALSE(m_trust.trust(m_shell, trust_call(sha))) << row.name;
    EXPECT_TRUE(m_shell.calls().empty()) << row.name;
  }
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(CertificateTrustTest, AChangedCertificateIsWarnedAboutAndNeverTrustedByOneClick) {
  ASSERT_TRUE(save_trusted_certificate(kServer, certificates().pem("localhost")));
  EXPECT_EQ(refuse(kPage, "other"), CertificateVerdict::kChanged);
  const auto refused = (*m_trust.describe())["refused"];
  EXPECT_EQ(refused["verdict"], "changed");
  EXPECT_EQ(refused["sha256"], sha256("other"));
  EXPECT_EQ(refused["trustedSha256"], sha256("localhost"));
  EXPECT_EQ(refused["canTrust"], false);
  m_shell.queue_dialog_answer(1);
  EXPECT_EQ(m_trust.trust(m_shell, trust_call(sha256("other"))).error(), "not trustable");
  EXPECT_TRUE(m_shell.calls().empty());
  EXPECT_EQ(load_trusted_certificate(kServer)->sha256, sha256("localhost"));
}

// The call names a certificate other than the refused one, so agreeing would cover something the
// user was not shown. "not trustable" means that a refusal stands but this request cannot be
// granted; "nothing to trust" means that no refusal stands.
TEST_F(CertificateTrustTest, AskingForAnotherFingerprintThanTheRefusedOneIsRefused) {
  refuse(kPage, "localhost");
  m_shell.queue_dialog_answer(1);
  EXPECT_EQ(m_trust.trust(m_shell, trust_call(sha256("other"))).error(), "not trustable");
  EXPECT_TRUE(m_shell.calls().empty());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(CertificateTrustTest, ARefusalIsForgottenWhenTheUserChoosesAnotherServer) {
  refuse(kPage, "localhost");
  ASSERT_TRUE(m_chosen->choose("https://krt.example.org"));
  EXPECT_TRUE((*m_trust.describe())["refused"].is_null());
  m_shell.queue_dialog_answer(1);
  EXPECT_EQ(m_trust.trust(m_shell, trust_call(sha256("localhost"))).error(), "nothing to trust");
  EXPECT_TRUE(m_shell.calls().empty());
}

// A shell whose message dialog, while it is open, lets something else happen first.
class ShellWithWorkDuringTheDialog : public RecordingShell {
 public:
  explicit ShellWithWorkDuringTheDialog(std::function<void()> work) : m_work(std::move(work)) {}
  std::optional<std::size_t> show_message_dialog(shell::DialogKind kind, std::string_view title,
                                                 std::string_view message,
                                                 std::vector<std::string> buttons) override {
    m_work();
    return RecordingShell::show_message_dialog(kind, title, message, std::move(buttons));
  }

 private:
  std::function<void()> m_work;
};

TEST_F(CertificateTrustTest, WhatChangedWhileTheQuestionWasOpenIsNotTrustedByItsAnswer) {
  const struct {
    const char* name;
    std::function<void()> meanwhile;
  } rows[] = {
      {"another certificate refused", [this] { refuse(kPage, "other"); }},
      {"another server chosen",
       [this] { ASSERT_TRUE(m_chosen->choose("https://krt.example.org")); }},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(m_chosen->choose(std::string(kServer))) << row.name;
    ASSERT_EQ(refuse(kPage, "localhost"), CertificateVerdict::kUnknownIssuer) << row.name;
    ShellWithWorkDuringTheDialog shell(row.meanwhile);
    shell.queue_dialog_answer(1);
    const auto answered = m_trust.trust(shell, trust_call(sha256("localhost")));
    EXPECT_EQ(answered ? answered->dump() : answered.error(), kNothingToTrust) << row.name;
    EXPECT_EQ(shell.calls_of("dialog").size(), 1U) << row.name;
    EXPECT_EQ(shell.calls_of("trust_cert").size(), 0U) << row.name;
    EXPECT_EQ(shell.calls_of("navigate").size(), 0U) << row.name;
    EXPECT_FALSE(std::filesystem::exists(file())) << row.name;
  }
}

TEST_F(CertificateTrustTest, TheKeptCertificateBelongsToItsServerAlone) {
  const std::string pem = certificates().pem("localhost");
  ASSERT_TRUE(save_trusted_certificate(kServer, pem));
  EXPECT_EQ(
      trusted_certificate_for("https://localhost:8443/api/desktop/update", m_chosen->origin()),
      pem);
  EXPECT_EQ(trusted_certificate_for("https://localhost:9443/update", m_chosen->origin()), "");
  EXPECT_EQ(trusted_certificate_for("https://krt.example.org/update", m_chosen->origin()), "");
  EXPECT_EQ(trusted_certificate_for("not a url", m_chosen->origin()), "");

  accept_trusted_certificate(m_shell, kServer);
  accept_trusted_certificate(m_shell, "https://krt.example.org");
  EXPECT_EQ(m_shell.calls(), std::vector<ShellCall>{trust_certificate_call("localhost", pem)});

  // Another server chosen: the kept one no longer counts, but it is kept for its server, also
  // past going back to the default server, and counts again once its server is chosen again.
  ASSERT_TRUE(set_server(m_shell, *m_chosen, m_grant, {},
                         setup_call("set_server", {{"url", "https://krt.example.org"}})));
  EXPECT_EQ(trusted_certificate_for("https://localhost:8443/update", m_chosen->origin()), "");
  ASSERT_TRUE(reset_server(m_shell, *m_chosen, m_grant, {},
                           setup_call("reset_server", base::OrderedJson::object())));
  EXPECT_TRUE(std::filesystem::exists(file()));
  ASSERT_TRUE(set_server(m_shell, *m_chosen, m_grant, {},
                         setup_call("set_server", {{"url", std::string(kServer)}})));
  EXPECT_EQ(trusted_certificate_for("https://localhost:8443/update", m_chosen->origin()), pem);

  // Each server has its own: trusting one for another server leaves this one as it was.
  ASSERT_TRUE(save_trusted_certificate("https://krt.example.org", certificates().pem("other")));
  EXPECT_EQ(load_trusted_certificate(kServer)->pem, pem);
  EXPECT_EQ(load_trusted_certificate("https://krt.example.org")->pem, certificates().pem("other"));
  ASSERT_TRUE(forget_trusted_certificate("https://krt.example.org"));
  EXPECT_EQ(load_trusted_certificate(kServer)->pem, pem);

  // A record of another server moved into this server's place is not this server's.
  ASSERT_TRUE(forget_trusted_certificate(kServer));
  ASSERT_TRUE(save_trusted_certificate("https://krt.example.org", pem));
  const auto other_file =
      m_config.path() /
      "app.krt.desktop/servers/https_krt.example.org_443/trusted_certificate.json";
  std::filesystem::rename(other_file, file());
  EXPECT_FALSE(load_trusted_certificate(kServer));
  EXPECT_EQ(read_kept_certificate(kServer).not_accepted, "it belongs to another server");
}

// The one certificate earlier versions kept, for the server chosen then, becomes that server's.
TEST_F(CertificateTrustTest, TheCertificateKeptByEarlierVersionsBecomesItsServers) {
  const std::string pem = certificates().pem("localhost");
  const auto old_file = m_config.path() / "app.krt.desktop/trusted_certificate.json";
  ASSERT_TRUE(save_trusted_certificate(kServer, pem));
  std::filesystem::rename(file(), old_file);
  adopt_trusted_certificate_of_one_server();
  EXPECT_FALSE(std::filesystem::exists(old_file));
  EXPECT_EQ(load_trusted_certificate(kServer)->pem, pem);

  // One that is not honoured stays where nothing reads it.
  ASSERT_TRUE(base::write_file_atomically(old_file, "{"));
  adopt_trusted_certificate_of_one_server();
  EXPECT_TRUE(std::filesystem::exists(old_file));
  EXPECT_EQ(load_trusted_certificate(kServer)->pem, pem);
}

TEST_F(CertificateTrustTest, AFileThisProgramDidNotWriteIsNotTrusted) {
  ASSERT_TRUE(base::create_directories(file().parent_path()));
  const std::string pem = certificates().pem("localhost");
  const std::string rows[] = {
      "",
      "{",
      R"({"origin":"https://localhost:8443"})",
      R"({"certificate":"x","origin":"https://localhost:8443"})",
      base::OrderedJson({{"origin", "https://localhost:8443/path"}, {"certificate", pem}}).dump(),
      base::OrderedJson({{"origin", 7}, {"certificate", pem}}).dump(),
  };
  for (const auto& content : rows) {
    ASSERT_TRUE(base::write_file_atomically(file(), content));
    EXPECT_FALSE(load_trusted_certificate(kServer)) << content;
    EXPECT_EQ(trusted_certificate_for("https://localhost:8443/", m_chosen->origin()), "")
        << content;
  }
  ASSERT_TRUE(base::write_file_atomically(
      file(),
      base::OrderedJson({{"origin", "https://localhost:8443"}, {"certificate", pem}}).dump()));
  std::filesystem::permissions(
      file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(load_trusted_certificate(kServer));
  EXPECT_TRUE(m_trust.forget());
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(m_trust.forget());
}

TEST_F(CertificateTrustTest, AnImpostorOfTheBuiltInServerIsNeverOfferedForTrust) {
  ASSERT_TRUE(m_chosen->choose("https://krt.example.org"));
  const std::string page = "https://krt.example.org/reader";
  EXPECT_EQ(m_trust.refused(
                page, {.pem = certificates().pem("localhost"), .errors = {.unknown_issuer = true}}),
            CertificateVerdict::kWrongHost);
  // What a network in the middle presents: a certificate of its own for the right name.
  EXPECT_EQ(m_trust.refused(
                page, {.pem = certificates().pem("builtin"), .errors = {.unknown_issuer = true}}),
            CertificateVerdict::kNotPrivate);
  const auto refused = (*m_trust.describe())["refused"];
  EXPECT_EQ(refused["verdict"], "not-private");
  EXPECT_EQ(refused["canTrust"], false);
  m_shell.queue_dialog_answer(1);
  EXPECT_EQ(m_trust.trust(m_shell, trust_call(sha256("builtin"))).error(), "not trustable");
  EXPECT_TRUE(m_shell.calls().empty());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(CertificateTrustTest, AServerOnceLoadedWithAPublicCertificateIsRefusedOneOfItsOwn) {
  const auto memory = m_config.path() / "app.krt.desktop/publicly_trusted_servers.json";
  // Another site's public certificate, or the server's over a certificate nobody vouches for,
  // teaches nothing.
  m_trust.loaded("https://krt.example.org/", certificates().pem("builtin"), true);
  m_trust.loaded(kPage, certificates().pem("localhost"), false);
  EXPECT_EQ(refuse(kPage, "localhost"), CertificateVerdict::kUnknownIssuer);
  EXPECT_FALSE(std::filesystem::exists(memory));

  m_trust.loaded(kPage, certificates().pem("other"), true);
  ASSERT_TRUE(std::filesystem::exists(memory));
  EXPECT_EQ(refuse(kPage, "localhost"), CertificateVerdict::kChanged);
  const auto refused = (*m_trust.describe())["refused"];
  EXPECT_EQ(refused["canTrust"], false);
  EXPECT_FALSE(refused.contains("trustedSha256"));
  m_shell.queue_dialog_answer(1);
  EXPECT_EQ(m_trust.trust(m_shell, trust_call(sha256("localhost"))).error(), "not trustable");

  // The memory lasts from one start to the next ...
  CertificateTrust later{m_chosen, std::make_shared<PubliclyTrustedServers>()};
  EXPECT_EQ(later.refused(kPage, {.pem = certificates().pem("localhost"),
                                  .errors = {.unknown_issuer = true}}),
            CertificateVerdict::kChanged);
  // ... until the user forgets the server's certificate on the setup page.
  ASSERT_TRUE(later.forget());
  EXPECT_EQ(later.refused(kPage, {.pem = certificates().pem("localhost"),
                                  .errors = {.unknown_issuer = true}}),
            CertificateVerdict::kUnknownIssuer);
  CertificateTrust after_forgetting{m_chosen, std::make_shared<PubliclyTrustedServers>()};
  EXPECT_EQ(after_forgetting.refused(kPage, {.pem = certificates().pem("localhost"),
                                             .errors = {.unknown_issuer = true}}),
            CertificateVerdict::kUnknownIssuer);
}

TEST_F(CertificateTrustTest, AServerThatMovedToAPublicCertificateLosesItsPin) {
  const std::string pem = certificates().pem("localhost");
  ASSERT_TRUE(save_trusted_certificate(kServer, pem));
  // The engine may count the allowed certificate itself as found right: that moves nothing.
  m_trust.loaded(kPage, pem, true);
  EXPECT_TRUE(load_trusted_certificate(kServer));
  EXPECT_EQ(refuse(kPage, "localhost"), CertificateVerdict::kUnknownIssuer);

  m_trust.loaded(kPage, certificates().pem("other"), true);
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(trusted_certificate_for(kPage, m_chosen->origin()), "");
  EXPECT_EQ(refuse(kPage, "localhost"), CertificateVerdict::kChanged);
}

TEST_F(CertificateTrustTest, AnOfferEndsWhenTheServerHasLoadedAgain) {
  ASSERT_EQ(refuse(kPage, "localhost"), CertificateVerdict::kUnknownIssuer);
  // Another site loading leaves the offer; the server loading, however, ends it.
  m_trust.loaded("https://krt.example.org/", certificates().pem("builtin"), true);
  EXPECT_FALSE((*m_trust.describe())["refused"].is_null());
  // Another page, and a certificate the engine does not vouch for: that the same origin has loaded
  // is enough to end the offer.
  m_trust.loaded("https://localhost:8443/other", certificates().pem("localhost"), false);
  EXPECT_TRUE((*m_trust.describe())["refused"].is_null());
  m_shell.queue_dialog_answer(1);
  EXPECT_EQ(m_trust.trust(m_shell, trust_call(sha256("localhost"))).error(), "nothing to trust");
  EXPECT_TRUE(m_shell.calls().empty());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(CertificateTrustTest, AKeptFileSomeoneElseCouldHavePutIsNotHonoured) {
  const std::string pem = certificates().pem("localhost");
  const std::string record =
      base::OrderedJson({{"origin", std::string(kServer)}, {"certificate", pem}}).dump();
  const auto directory = file().parent_path();
  ASSERT_TRUE(base::create_directories(directory));
  const auto write_private = [&](const std::string& content) {
    ASSERT_TRUE(base::replace_file_atomically(file(), content, mode_t{0600}));
  };
  struct {
    const char* name;
    std::function<void()> make;
  } rows[] = {
      {"readable by others",
       [&] {
         write_private(record);
         ::chmod(file().c_str(), 0644);
       }},
      {"writable by the group",
       [&] {
         write_private(record);
         ::chmod(file().c_str(), 0620);
       }},
      {"a link to a record of the user's own",
       [&] {
         ASSERT_TRUE(
             base::replace_file_atomically(directory / "elsewhere.json", record, mode_t{0600}));
         std::filesystem::create_symlink("elsewhere.json", file());
       }},
      {"two certificates",
       [&] {
         write_private(base::OrderedJson({{"origin", std::string(kServer)},
                                          {"certificate", pem + certificates().pem("other")}})
                           .dump());
       }},
      {"larger than 64 KiB",
       [&] {
         write_private(base::OrderedJson({{"origin", std::string(kServer)},
                                          {"certificate", pem},
                                          {"padding", std::string(64 * 1024, 'x')}})
                           .dump());
       }},
  };
  for (const auto& row : rows) {
    std::filesystem::remove(file());
    m_shell.clear();
    row.make();
    EXPECT_FALSE(load_trusted_certificate(kServer)) << row.name;
    EXPECT_EQ(trusted_certificate_for(kPage, m_chosen->origin()), "") << row.name;
    accept_trusted_certificate(m_shell, kServer);
    EXPECT_TRUE(m_shell.calls().empty()) << row.name;
    // The failure page says so, and the certificate is judged as if none were kept.
    EXPECT_EQ(refuse(kPage, "other"), CertificateVerdict::kUnknownIssuer) << row.name;
    const auto described = *m_trust.describe();
    EXPECT_TRUE(described.contains("keptNotAccepted")) << row.name;
  }
  // The user's own record, as the program writes it, is honoured.
  std::filesystem::remove(file());
  write_private(record);
  EXPECT_TRUE(load_trusted_certificate(kServer));
  EXPECT_FALSE(m_trust.describe()->contains("keptNotAccepted"));
}

TEST_F(CertificateTrustTest, AKeptCertificateOutOfDateIsNotAccepted) {
  for (const char* name : {"expired", "future"}) {
    m_shell.clear();
    ASSERT_TRUE(save_trusted_certificate(kServer, certificates().pem(name)));
    accept_trusted_certificate(m_shell, kServer);
    EXPECT_TRUE(m_shell.calls().empty()) << name;
    EXPECT_EQ(trusted_certificate_for(kPage, m_chosen->origin()), "") << name;
    EXPECT_EQ(verdict_name(refuse(kPage, name)),
              name == std::string("expired") ? "expired" : "not-yet-valid");
  }
}

}  // namespace
}  // namespace krt::server
