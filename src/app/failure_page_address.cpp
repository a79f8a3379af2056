/*
 * Builds the addresses of two local pages, which receive their data through the query. Both
 * address constants already end in "?lang=", so the language code is appended directly and further
 * pairs can only follow after an "&".
 */
#include "app/failure_page_address.h"

#include "app/built_in_config.h"
#include "base/program_language.h"
#include "base/url/url.h"

namespace krt::app {
namespace {

// Whether `uri` is a page of another site than the chosen server, which may be another one
// than when the window opened.
bool is_other_site(const std::string& uri, const server::ChosenServer& chosen) {
  const auto url = base::parse_url(uri);
  // An address that does not parse is not counted as another site, so its failure is reported as
  // the server's.
  return url && !chosen.is(url->origin());
}

}  // namespace

std::string_view failure_kind_name(shell::PageFailure kind) {
  switch (kind) {
    case shell::PageFailure::kNotLoaded:
      return "not-loaded";
    case shell::PageFailure::kNothingToShow:
      return "nothing-to-show";
    case shell::PageFailure::kWebProcessEnded:
      return "ended";
    case shell::PageFailure::kWebProcessKeepsEnding:
      return "keeps-ending";
  }
  return "not-loaded";
}

std::string failure_page_address(const shell::FailedPage& failed,
                                 const server::ChosenServer& chosen,
                                 std::optional<server::CertificateVerdict> verdict) {
  std::string page(kFailurePageAddress);
  page += base::program_language_code();
  // A page of another site that failed without a reason or verdict gives
  // "about=site&kind=not-loaded&page=...". Encoding the pairs keeps an "&" inside the failed
  // address from splitting the query.
  base::FormPairs query = {
      {"about", !failed.uri.empty() && is_other_site(failed.uri, chosen) ? "site" : "server"},
      {"kind", std::string(failure_kind_name(failed.kind))},
  };
  if (verdict) {
    query.emplace_back("certificate", server::verdict_name(*verdict));
  }
  if (!failed.reason.empty()) {
    query.emplace_back("reason", failed.reason);
  }
  if (!failed.uri.empty()) {
    query.emplace_back("page", failed.uri);
  }
  return page + "&" + base::serialize_form_urlencoded(query);
}

std::string recent_documents_page_address() {
  return std::string(kRecentDocumentsPageAddress) + std::string(base::program_language_code());
}

}  // namespace krt::app
