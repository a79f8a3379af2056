#include "app/app_command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/built_in_config.h"
#include "server/server_address.h"
#include "support/recording_shell.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::app {
namespace {

using krt::testing::RecordingShell;
using krt::testing::ScopedEnv;
using krt::testing::TempDir;

std::vector<std::string> sorted(std::vector<std::string> permissions) {
  std::ranges::sort(permissions);
  return permissions;
}

// The grants come from the table, where each command says whose pages it is for: the program's
// own pages choose the server and use the shelf and the certificate; the chosen server's pages
// hand documents over, open links, sign in, lead to the setup page and listen to events.
TEST(AppCommandTable, EachCommandIsGrantedToThePagesItIsFor) {
  TempDir home;
  ScopedEnv env({{"XDG_CONFIG_HOME", (home.path() / "config").string()},
                 {"XDG_CACHE_HOME", (home.path() / "cache").string()}});
  RecordingShell shell;
  const auto chosen = std::make_shared<server::ChosenServer>(server::default_server_origin());
  const auto grant = std::make_shared<server::ServerGrant>();
  const auto trust = std::make_shared<server::CertificateTrust>(
      chosen, std::make_shared<server::PubliclyTrustedServers>());
  const auto table =
      app_command_table(shell, chosen, grant, documents::DocumentShelf::of({}),
                        documents::DocumentSearch::start(home.path() / "servers", {}), trust, {});

  EXPECT_EQ(sorted(built_in_grant(table).permissions),
            sorted({"allow-server-info", "allow-set-server", "allow-reset-server",
                    "allow-forget-server", "allow-recent-documents", "allow-open-recent-document",
                    "allow-keep-document", "allow-search-documents", "allow-server-certificate",
                    "allow-trust-server-certificate", "allow-forget-server-certificate"}));
  EXPECT_EQ(
      sorted(server_page_permissions(table)),
      sorted({"allow-open-document", "allow-open-url", "allow-sign-in-in-browser",
              "core:event:allow-listen", "core:event:allow-unlisten", "allow-choose-server"}));
  // The built-in grant is the program's own pages' in the main window alone.
  EXPECT_TRUE(built_in_grant(table).local_pages);
  EXPECT_TRUE(built_in_grant(table).remote_patterns.empty());
  EXPECT_EQ(built_in_grant(table).windows, std::vector<std::string>{"main"});
}

}  // namespace
}  // namespace krt::app
