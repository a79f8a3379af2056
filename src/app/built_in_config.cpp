/*
 * Builds the two parts of the compiled-in configuration that are not plain constants.
 */
#include "app/built_in_config.h"

namespace krt::app {

std::string local_page_policy_with_bridge() {
  // Naming connect-src ends its fallback to the default-src of kLocalPagePolicy, so 'self' has to
  // be repeated or pages could connect to the bridge alone.
  return std::string(kLocalPagePolicy) + "; connect-src 'self' krtipc://bridge";
}

shell::Grant built_in_grant() {
  shell::Grant grant;
  grant.identifier = "default";
  grant.local_pages = true;
  grant.windows = {std::string(kMainWindowLabel)};
  grant.permissions = {"allow-server-info",
                       "allow-set-server",
                       "allow-reset-server",
                       "allow-recent-documents",
                       "allow-open-recent-document",
                       "allow-server-certificate",
                       "allow-trust-server-certificate",
                       "allow-forget-server-certificate"};
  return grant;
}

}  // namespace krt::app
