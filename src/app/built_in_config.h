#pragma once

#include <string_view>
#include <vector>

#include "shell/api/shell_api.h"

// The configuration compiled into the program: which page may call what, and the security
// policy of the program's own pages. Nothing of it changes at run time.
namespace krt::app {

inline constexpr std::string_view kMainWindowLabel = shell::kMainWindow;
inline constexpr int kMainWindowWidth = 1280;
inline constexpr int kMainWindowHeight = 840;
inline constexpr int kMainWindowMinWidth = 400;
inline constexpr int kMainWindowMinHeight = 560;

// Shown in place of a server page that cannot be loaded; the language code follows.
inline constexpr std::string_view kFailurePageAddress = "krt://app/failure.html?lang=";
// Lists the cached documents; the language code follows.
inline constexpr std::string_view kRecentDocumentsPageAddress = "krt://app/recent.html?lang=";

// Sent with every page of the program's own origin.
inline constexpr std::string_view kLocalPagePolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

// The local page policy plus what the bridge needs: its scheme as a connection target.
std::string local_page_policy_with_bridge();

// The only grant in the configuration: the program's own pages of the main window may call the
// commands of `table` that are for them (shell::Callers::OwnPages): the server choice, the
// shelf of cached documents, the server certificate.
shell::Grant built_in_grant(const std::vector<shell::CommandSpec>& table);

}  // namespace krt::app
