/*
 * Checks that a permission store answers yes only when one grant covers the page's origin, the
 * window and the permission together. Two builders make a grant for a remote server and one for
 * the app's own pages; the tests add them and then query the store with allows. They also pin down
 * what add does to earlier grants: a repeated identifier is refused without any effect, and a
 * shared role replaces the older grant.
 */
#include "shell/permission_store.h"

#include <gtest/gtest.h>

namespace krt::shell {
namespace {

Grant server_grant(std::string identifier, std::string origin) {
  Grant grant;
  grant.identifier = std::move(identifier);
  grant.remote_patterns = {std::move(origin) + "/*"};
  grant.windows = {"main"};
  grant.permissions = {"allow-open-url", "core:event:allow-listen"};
  return grant;
}

Grant local_grant() {
  Grant grant;
  grant.identifier = "default";
  grant.local_pages = true;
  grant.windows = {"main"};
  grant.permissions = {"allow-server-info"};
  return grant;
}

TEST(PermissionStore, GrantsCoverTheirPagesWindowsAndPermissionsOnly) {
  PermissionStore store;
  ASSERT_TRUE(store.add(local_grant()).has_value());
  ASSERT_TRUE(store.add(server_grant("client-0", "https://example.com")).has_value());
  ASSERT_TRUE(store.add(server_grant("client-1", "http://127.0.0.1:8080")).has_value());
  struct {
    std::string_view origin, window, permission;
    bool allowed;
  } cases[] = {
      {"krt://app", "main", "allow-server-info", true},
      {"krt://app", "main", "allow-open-url", false},
      {"krt://app", "other", "allow-server-info", false},
      {"https://example.com", "main", "allow-open-url", true},
      {"https://example.com", "main", "core:event:allow-listen", true},
      {"https://example.com", "main", "allow-server-info", false},
      {"https://example.com", "other", "allow-open-url", false},
      {"https://example.com:443", "main", "allow-open-url", false},  // not a serialised origin
      {"https://example.com:8443", "main", "allow-open-url", false},
      {"http://example.com", "main", "allow-open-url", false},
      {"https://sub.example.com", "main", "allow-open-url", false},
      {"http://127.0.0.1:8080", "main", "allow-open-url", true},
      {"http://127.0.0.1:8081", "main", "allow-open-url", false},
      {"http://localhost:8080", "main", "allow-open-url", false},
      {"null", "main", "allow-open-url", false},
      {"", "main", "allow-open-url", false},
      {"krt://other", "main", "allow-server-info", false},
      {"https://example.com/*", "main", "allow-open-url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store.allows(c.origin, c.window, c.permission), c.allowed)
        << c.origin << " " << c.window << " " << c.permission;
  }
}

// The refused grant must leave no trace: b.example stays closed after the clash on client-0 and
// opens only once it is added again as client-1.
TEST(PermissionStore, IdentifiersAreUniqueAndEarlierGrantsStay) {
  PermissionStore store;
  ASSERT_TRUE(store.add(server_grant("client-0", "https://a.example")).has_value());
  const auto again = store.add(server_grant("client-0", "https://b.example"));
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().find("client-0"), std::string::npos);
  EXPECT_FALSE(store.allows("https://b.example", "main", "allow-open-url"));
  ASSERT_TRUE(store.add(server_grant("client-1", "https://b.example")).has_value());
  EXPECT_TRUE(store.allows("https://a.example", "main", "allow-open-url"));
  EXPECT_TRUE(store.allows("https://b.example", "main", "allow-open-url"));
}

// Adding client-2 with the role of client-0 removes client-0 altogether, with both of its
// permissions. The grants without that role, client-1 and the local one, have to survive.
TEST(PermissionStore, AGrantWithARoleReplacesTheEarlierGrantsOfItsRoleOnly) {
  PermissionStore store;
  ASSERT_TRUE(store.add(local_grant()).has_value());
  Grant first = server_grant("client-0", "https://a.example");
  first.role = "chosen-server";
  ASSERT_TRUE(store.add(first).has_value());
  ASSERT_TRUE(store.add(server_grant("client-1", "https://beside.example")).has_value());
  Grant second = server_grant("client-2", "https://b.example");
  second.role = "chosen-server";
  ASSERT_TRUE(store.add(second).has_value());

  EXPECT_FALSE(store.allows("https://a.example", "main", "allow-open-url"));
  EXPECT_FALSE(store.allows("https://a.example", "main", "core:event:allow-listen"));
  EXPECT_TRUE(store.allows("https://b.example", "main", "allow-open-url"));
  EXPECT_TRUE(store.allows("https://beside.example", "main", "allow-open-url"));
  EXPECT_TRUE(store.allows("krt://app", "main", "allow-server-info"));

  // A refused grant replaces nothing.
  Grant clash = server_grant("client-2", "https://c.example");
  // The clash has the role of the stored client-2 as well as its identifier. It is still refused,
  // so the identifier must be checked before anything is removed; otherwise b.example would lose
  // its access to a failed call.
  clash.role = "chosen-server";
  ASSERT_FALSE(store.add(clash).has_value());
  EXPECT_TRUE(store.allows("https://b.example", "main", "allow-open-url"));
  EXPECT_FALSE(store.allows("https://c.example", "main", "allow-open-url"));
}

// Grants spell permissions in the hyphenated form, so a name with underscores has to be converted
// before it can match one.
TEST(PermissionStore, AllowingPermissionWritesUnderscoresAsHyphens) {
  EXPECT_EQ(allowing_permission("sign_in_in_browser"), "allow-sign-in-in-browser");
  EXPECT_EQ(allowing_permission("server_info"), "allow-server-info");
}

}  // namespace
}  // namespace krt::shell
