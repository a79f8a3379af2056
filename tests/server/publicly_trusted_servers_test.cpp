#include "server/publicly_trusted_servers.h"

#include <gtest/gtest.h>

#include <string>

#include "base/file_io.h"
#include "base/json.h"
#include "support/temp_dir.h"

namespace krt::server {
namespace {

using krt::testing::TempDir;

TEST(PubliclyTrustedServers, RemembersAndForgetsOriginsFromOneStartToTheNext) {
  const TempDir directory;
  const auto file = directory.path() / "config/publicly_trusted_servers.json";
  {
    PubliclyTrustedServers memory(file);
    EXPECT_FALSE(memory.contains("https://a.example"));
    memory.remember("https://a.example");
    memory.remember("https://b.example:8443");
    memory.remember("https://a.example");
  }
  PubliclyTrustedServers later(file);
  EXPECT_TRUE(later.contains("https://a.example"));
  EXPECT_TRUE(later.contains("https://b.example:8443"));
  EXPECT_FALSE(later.contains("https://b.example"));
  EXPECT_EQ(base::read_file(file).value(),
            R"({"origins":["https://a.example","https://b.example:8443"]})");
  later.forget("https://a.example");
  later.forget("https://never.example");
  EXPECT_FALSE(PubliclyTrustedServers(file).contains("https://a.example"));
  EXPECT_TRUE(PubliclyTrustedServers(file).contains("https://b.example:8443"));
}

TEST(PubliclyTrustedServers, AFileItDidNotWriteGivesAnEmptyMemory) {
  const TempDir directory;
  const auto file = directory.path() / "publicly_trusted_servers.json";
  const std::string rows[] = {
      "",
      "{",
      "[]",
      R"({"origins":"https://a.example"})",
      R"({"origins":["https://a.example",7]})",
      R"({"origins":["https://a.example","https://a.example/path"]})",
      R"({"origins":["https://a.example","http://a.example"]})",
      R"({"origins":["https://a.example"],"padding":")" + std::string(300 * 1024, 'x') + R"("})",
  };
  for (const auto& content : rows) {
    ASSERT_TRUE(base::write_file_atomically(file, content));
    EXPECT_FALSE(PubliclyTrustedServers(file).contains("https://a.example"))
        << content.substr(0, 80);
  }
}

TEST(PubliclyTrustedServers, KeepsTheNewestOriginsUpToItsLimit) {
  const TempDir directory;
  const auto file = directory.path() / "publicly_trusted_servers.json";
  PubliclyTrustedServers memory(file);
  for (std::size_t i = 0; i <= kPubliclyTrustedLimit; ++i) {
    memory.remember("https://s" + std::to_string(i) + ".example");
  }
  const PubliclyTrustedServers later(file);
  EXPECT_FALSE(later.contains("https://s0.example"));
  EXPECT_TRUE(later.contains("https://s1.example"));
  EXPECT_TRUE(later.contains("https://s" + std::to_string(kPubliclyTrustedLimit) + ".example"));
}

}  // namespace
}  // namespace krt::server
