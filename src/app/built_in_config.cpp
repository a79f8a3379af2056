/*
 * Puts together the local page policy and the main window's grant from the header's constants.
 */
#include "app/built_in_config.h"

namespace krt::app {

std::string local_page_policy_with_bridge() {
  const std::string_view bridge = shell::kBridgeAddress;
  // The constant ends without a semicolon, so one is added here; the bridge address goes in
  // without its last character.
  return std::string(kLocalPagePolicy) + "; connect-src 'self' " +
         std::string(bridge.substr(0, bridge.size() - 1));
}

shell::Grant built_in_grant(const std::vector<shell::CommandSpec>& table) {
  shell::Grant grant;
  grant.identifier = "default";
  grant.local_pages = true;
  grant.windows = {std::string(kMainWindowLabel)};
  grant.permissions = shell::permissions_of(table, shell::Callers::OwnPages);
  return grant;
}

}  // namespace krt::app
