/*
 * Checks the two-way mapping between a server's origin and the directory name that stands for it,
 * and the removal of a server's directories. A name joins scheme, host and port with underscores
 * and spells out the port even where the origin leaves out the default one. The first four tests
 * compare strings only; the last one builds real directory trees below a temporary HOME, asks
 * server_directories for the paths and lets remove_server_directories delete one server's share.
 */
#include "base/origin_directory.h"

#include <gtest/gtest.h>

#include "base/file_io.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::base {
namespace {

// Each row is checked in both directions, so the origin has to be in its serialised form, without
// a default port, while the directory carries the port.
struct NamedOrigin {
  const char* origin;
  const char* directory;
};

TEST(OriginDirectory, NamesEachServerOriginAndReadsTheNameBack) {
  const NamedOrigin rows[] = {
      {"https://krt.example.org", "https_krt.example.org_443"},
      {"https://krt.example.org:8443", "https_krt.example.org_8443"},
      {"http://localhost:8080", "http_localhost_8080"},
      {"http://127.0.0.1", "http_127.0.0.1_80"},
      {"http://[::1]:8080", "http_[::1]_8080"},
      {"https://under_score.example", "https_under_score.example_443"},
      {"https://xn--mnchen-3ya.example", "https_xn--mnchen-3ya.example_443"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(origin_directory_name(row.origin), row.directory) << row.origin;
    EXPECT_EQ(origin_of_directory_name(row.directory), row.origin) << row.directory;
  }
}

// If port or scheme were missing from the name, two servers would share a directory, and removing
// one would delete the other's files.
TEST(OriginDirectory, TwoPortsOfOneHostAreTwoDirectories) {
  EXPECT_NE(origin_directory_name("http://127.0.0.1:8080"),
            origin_directory_name("http://127.0.0.1:8081"));
  EXPECT_NE(origin_directory_name("http://127.0.0.1:8080"),
            origin_directory_name("https://127.0.0.1:8080"));
}

// Only the serialised form is accepted. With ":443" allowed, two spellings of one server would
// lead to the same name, and reading that name back could return only one of them.
TEST(OriginDirectory, NamesNothingButAnHttpOrigin) {
  const char* refused[] = {
      "",
      "krt.example.org",
      "https://krt.example.org/",      // an address, not an origin
      "https://krt.example.org:443",   // not the serialised form
      "HTTPS://krt.example.org",       //
      "file:///home",                  //
      "ftp://krt.example.org",         //
      "https://user@krt.example.org",  //
  };
  for (const char* origin : refused) {
    EXPECT_EQ(origin_directory_name(origin), std::nullopt) << origin;
  }
}

// A name is accepted only if writing its origin would give the same name again.
// "https_krt.example.org_0443" would otherwise stand for the origin whose directory is
// "https_krt.example.org_443". The port 99999 is above the highest possible one, 65535.
TEST(OriginDirectory, ReadsBackOnlyTheNamesItWrites) {
  const char* refused[] = {
      "",
      ".",
      "..",
      "documents",
      "slides-1",                        // a document id
      "https_krt.example.org",           // no port
      "https_krt.example.org_",          //
      "https__443",                      // no host
      "https_krt.example.org_0443",      // not the port's spelling
      "https_KRT.example.org_443",       // not the host's spelling
      "https_krt.example.org_99999",     //
      "ftp_krt.example.org_21",          //
      "https_krt.example.org/x_443",     //
      "https_krt.example.org:1_443",     //
      "https_user@krt.example.org_443",  //
  };
  for (const char* name : refused) {
    EXPECT_EQ(origin_of_directory_name(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace krt::base

namespace krt::base {
namespace {

// Removing a server's directories removes what they hold and nothing a link in them points to,
// and leaves the other servers' directories alone.
TEST(OriginDirectory, RemovingAServersDirectoriesNeverFollowsALinkOutOfThem) {
  krt::testing::TempDir home;
  krt::testing::TempDir outside;
  // The XDG variables are unset so that the paths fall back to the defaults below HOME, which the
  // expected paths rely on.
  const krt::testing::ScopedEnv env{{"HOME", home.path().string()},
                                    {"XDG_CONFIG_HOME", std::nullopt},
                                    {"XDG_DATA_HOME", std::nullopt},
                                    {"XDG_CACHE_HOME", std::nullopt}};
  const auto gone = server_directories("https://gone.example");
  // Differs from the removed server in its port alone, so a removal that matched by host would be
  // caught.
  const auto kept = server_directories("https://gone.example:8443");
  ASSERT_TRUE(gone && kept);
  EXPECT_EQ(gone->data, home / ".local/share/app.krt.desktop/servers/https_gone.example_443");
  EXPECT_EQ(gone->cache, home / ".cache/app.krt.desktop/servers/https_gone.example_443");
  EXPECT_EQ(gone->config, home / ".config/app.krt.desktop/servers/https_gone.example_443");
  krt::testing::write_test_file(outside / "precious" / "file", "outside");
  for (const auto* directory : {&gone->config, &gone->data, &gone->cache, &kept->data}) {
    krt::testing::write_test_file(*directory / "documents" / "a" / "1" / "a.pdf", "cached");
  }
  // The links sit at two depths, one directly in a server directory and one among its documents.
  // They come after the files because writing those creates the parent directories the links need.
  std::filesystem::create_directory_symlink(outside / "precious", gone->data / "linked");
  std::filesystem::create_directory_symlink(outside.path(), gone->cache / "documents" / "b");

  remove_server_directories("https://gone.example");
  for (const auto* directory : {&gone->config, &gone->data, &gone->cache}) {
    // symlink_status does not follow links, so a dangling link left at this path would still count
    // as existing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(*directory)))
        << *directory;
  }
  EXPECT_EQ(read_file(outside / "precious" / "file"), "outside");
  EXPECT_TRUE(std::filesystem::exists(kept->data / "documents" / "a" / "1" / "a.pdf"));
  EXPECT_EQ(server_directories("not a server"), std::unexpected(std::string("invalid server")));
}

}  // namespace
}  // namespace krt::base
