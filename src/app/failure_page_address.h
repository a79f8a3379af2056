#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/certificate_trust.h"

#include "shell/api/window_options.h"

namespace krt::app {

// The address of the failure page for `failed`, in the program language. The page learns
// from its query whether the page that failed is the KRT server's or another site's (only
// the server's failure may say that KRT cannot be reached), what went wrong, and which
// address Retry loads. For a page refused for its certificate it learns `verdict`, what is
// wrong with the certificate.
std::string failure_page_address(const shell::FailedPage& failed,
                                 const server::ChosenServer& chosen,
                                 std::optional<server::CertificateVerdict> verdict);

// The name the failure page is given for what failed: "not-loaded", "nothing-to-show", "ended"
// (the web process ended) or "keeps-ending".
std::string_view failure_kind_name(shell::PageFailure kind);

// The address of the page listing the cached documents, in the program language.
std::string recent_documents_page_address();

}  // namespace krt::app
