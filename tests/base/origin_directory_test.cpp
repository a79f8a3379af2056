#include "base/origin_directory.h"

#include <gtest/gtest.h>

namespace krt::base {
namespace {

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

TEST(OriginDirectory, TwoPortsOfOneHostAreTwoDirectories) {
  EXPECT_NE(origin_directory_name("http://127.0.0.1:8080"),
            origin_directory_name("http://127.0.0.1:8081"));
  EXPECT_NE(origin_directory_name("http://127.0.0.1:8080"),
            origin_directory_name("https://127.0.0.1:8080"));
}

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
