#include "documents/document_paths.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::documents {
namespace {

using krt::testing::ScopedEnv;
using krt::testing::TempDir;

TEST(DocumentsDir, FollowsTheCacheDirectoryRulesAndCreatesNothing) {
  TempDir home;
  TempDir cache;
  struct {
    std::string name;
    std::optional<std::string> xdg_cache_home;
    std::filesystem::path expected;
  } cases[] = {
      {"absolute XDG_CACHE_HOME", cache.path().string(),
       cache / "app.krt.desktop/servers/https_krt.example.org_443/documents"},
      {"unset XDG_CACHE_HOME", std::nullopt,
       home / ".cache/app.krt.desktop/servers/https_krt.example.org_443/documents"},
      {"relative XDG_CACHE_HOME is ignored", "relative/cache",
       home / ".cache/app.krt.desktop/servers/https_krt.example.org_443/documents"},
      {"empty XDG_CACHE_HOME is ignored", "",
       home / ".cache/app.krt.desktop/servers/https_krt.example.org_443/documents"},
  };
  for (const auto& c : cases) {
    const ScopedEnv env{{"HOME", home.path().string()}, {"XDG_CACHE_HOME", c.xdg_cache_home}};
    const auto directory = documents_dir("https://krt.example.org");
    ASSERT_TRUE(directory.has_value()) << c.name << ": " << directory.error();
    EXPECT_EQ(*directory, c.expected) << c.name;
    EXPECT_FALSE(std::filesystem::exists(*directory)) << c.name;
  }
}

// The name is cut at both kinds of slash, so "../" and "..\" cannot lead out of the version's
// directory. CON is a reserved device name on Windows and gets an underscore, and an empty name
// becomes "document". Case and UTF-8 letters are kept.
TEST(DocumentPath, JoinsIdVersionAndTheSafeFileName) {
  struct {
    std::string file_name;
    std::filesystem::path expected;
  } cases[] = {
      {"Report.PDF", "/docs/doc-1/v2/Report.PDF"},
      {"../../escape.pdf", "/docs/doc-1/v2/escape.pdf"},
      {"..\\..\\escape.pdf", "/docs/doc-1/v2/escape.pdf"},
      {"CON.pdf", "/docs/doc-1/v2/_CON.pdf"},
      {"", "/docs/doc-1/v2/document"},
      {"Bericht M\xC3\xA4rz.pdf", "/docs/doc-1/v2/Bericht M\xC3\xA4rz.pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(document_path("/docs", "doc-1", "v2", c.file_name), c.expected) << c.file_name;
  }
}

}  // namespace
}  // namespace krt::documents
