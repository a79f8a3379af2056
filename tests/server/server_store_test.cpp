/*
 * Tests how the address of the selected server is kept in a small JSON file under the user's
 * config directory, next to a second file listing the servers used so far. One group calls the
 * free functions that load, save and clear the address. Another drives ChosenServer, which takes
 * its state from disk at load and then changes memory and disk together. The fixture points HOME
 * at a temporary directory, so a test plants file contents, or a directory in a file's place, and
 * then compares what memory and disk say. The environment has to be in place before the first load
 * or save.
 */
#include "server/server_store.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "server/chosen_server.h"
#include "server/server_address.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::server {
namespace {

using krt::testing::ScopedEnv;
using krt::testing::TempDir;
using krt::testing::write_test_file;

class ServerStore : public ::testing::Test {
 protected:
  // Declared before m_env, whose initialiser reads m_home.path(); members are built in declaration
  // order, so swapping the two would read an unbuilt directory.
  TempDir m_home;
  ScopedEnv m_env{{"HOME", m_home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}};
  // The path expected when XDG_CONFIG_HOME gives no usable directory: .config below HOME. It is
  // spelled out here so the tests check the real location independently of the store.
  std::filesystem::path file() const { return m_home / ".config/app.krt.desktop/server.json"; }
};

TEST_F(ServerStore, MissingFileMeansTheDefaultServer) {
  EXPECT_EQ(load_server_origin(), default_server_origin());
}

TEST_F(ServerStore, LoadNormalisesTheStoredAddressOrFallsBackToTheDefault) {
  struct {
    std::string_view content;
    std::string expected;
  } cases[] = {
      {R"({"url":"https://example.com"})", "https://example.com"},
      {R"({"note":"hand edited","url":"Example.COM/path"})", "https://example.com"},
      {R"( {"url" : "http://localhost:8080"} )", "http://localhost:8080"},
      {R"({"url":"http://example.com"})", default_server_origin()},
      {R"({"url":42})", default_server_origin()},
      {R"({"url":null})", default_server_origin()},
      {R"({"other":"https://example.com"})", default_server_origin()},
      {"", default_server_origin()},
      {R"(["https://example.com"])", default_server_origin()},
      {R"({"url":"https://example.com"} x)", default_server_origin()},
      {"{\"url\":\"https://example.com\xFF\"}", default_server_origin()},
      {"not json", default_server_origin()},
  };
  for (const auto& c : cases) {
    write_test_file(file(), c.content);
    EXPECT_EQ(load_server_origin(), c.expected) << c.content;
    // A refused file is never repaired by a load.
    EXPECT_EQ(base::read_file(file()).value(), c.content);
  }
}

TEST_F(ServerStore, SaveWritesTheExactCompactFormCreatingDirectories) {
  ASSERT_TRUE(save_server_origin("https://example.com").has_value());
  // The second save meets an existing directory and file, so it covers overwriting, while the
  // first covers creation.
  ASSERT_TRUE(save_server_origin("https://example.com").has_value());
  const auto content = base::read_file(file());
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(*content, R"({"url":"https://example.com"})");
  // The count is 8 characters for the opening up to the address, 19 for the address and 2 to
  // close, so even a trailing newline would fail.
  EXPECT_EQ(content->size(), 29u);
  EXPECT_EQ(load_server_origin(), "https://example.com");
}

TEST_F(ServerStore, ClearRemovesTheFileAndAMissingFileIsFine) {
  ASSERT_TRUE(save_server_origin("https://example.com").has_value());
  ASSERT_TRUE(clear_server_origin().has_value());
  EXPECT_FALSE(std::filesystem::exists(file()));
  // Nothing is left to delete here, so clearing twice in a row must still report success.
  EXPECT_TRUE(clear_server_origin().has_value());
  EXPECT_FALSE(std::filesystem::exists(file().parent_path().parent_path() / "x"));
}

TEST_F(ServerStore, FileThatIsADirectoryReadsAsDefaultAndFailsSaveAndClear) {
  // A directory at the file's own path makes reading and writing fail without relying on
  // permissions. It is empty, and std::filesystem::remove would delete an empty directory without
  // error, so the clear below must refuse it explicitly.
  std::filesystem::create_directories(file());
  EXPECT_EQ(load_server_origin(), default_server_origin());
  const auto saved = save_server_origin("https://example.com");
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("os error"), std::string::npos) << saved.error();
  const auto cleared = clear_server_origin();
  ASSERT_FALSE(cleared.has_value());
  EXPECT_NE(cleared.error().find("os error"), std::string::npos) << cleared.error();
}

TEST_F(ServerStore, RelativeConfigHomeIsIgnored) {
  // Overrides the fixture's setting for this test; as a local it is destroyed before m_env, so the
  // two scopes nest properly.
  ScopedEnv relative{{"XDG_CONFIG_HOME", "relative/dir"}};
  ASSERT_TRUE(save_server_origin("https://example.com").has_value());
  EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST_F(ServerStore, AbsoluteConfigHomeIsUsed) {
  TempDir config;
  ScopedEnv absolute{{"XDG_CONFIG_HOME", config.path().string()}};
  ASSERT_TRUE(save_server_origin("https://example.com").has_value());
  // With an absolute config home the application directory sits directly inside it, with no
  // .config level between.
  EXPECT_TRUE(std::filesystem::exists(config / "app.krt.desktop/server.json"));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ServerStore, TheChosenServerIsReadOnceAndChangesOnlyByAChoice) {
  ASSERT_TRUE(save_server_origin("https://a.example").has_value());
  const auto chosen = ChosenServer::load();
  EXPECT_EQ(chosen->origin(), "https://a.example");
  // The file is not read again: what another program writes there counts from the next start.
  write_test_file(file(), R"({"url":"https://b.example"})");
  // Memory still answers with the first address although the file now names another.
  EXPECT_EQ(chosen->origin(), "https://a.example");
  EXPECT_TRUE(chosen->is("https://a.example"));

  ASSERT_TRUE(chosen->choose("https://c.example").has_value());
  // A successful choice shows in memory at once and replaces the address planted in the file.
  EXPECT_EQ(chosen->origin(), "https://c.example");
  EXPECT_EQ(base::read_file(file()).value(), R"({"url":"https://c.example"})");
  // The default server needs no file.
  ASSERT_TRUE(chosen->choose(default_server_origin()).has_value());
  EXPECT_EQ(chosen->origin(), default_server_origin());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ServerStore, AChoiceThatCannotBeStoredIsNotHeld) {
  const auto chosen = ChosenServer::load();
  // Made after the load, so the held value is the default and only the later store runs into the
  // obstacle.
  std::filesystem::create_directories(file());
  const auto stored = chosen->choose("https://a.example");
  ASSERT_FALSE(stored.has_value());
  EXPECT_NE(stored.error().find("os error"), std::string::npos) << stored.error();
  // The failed choice must leave the earlier value in place, otherwise memory would name a server
  // the next start would not find.
  EXPECT_EQ(chosen->origin(), default_server_origin());
}

TEST_F(ServerStore, ChoicesFromManyThreadsLeaveTheFileAndTheMemoryAgreeing) {
  const auto chosen = ChosenServer::load();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing it; chosen can be a
    // reference since the threads are joined before it goes away.
    threads.emplace_back([&chosen, t] {
      for (int i = 0; i < 20; ++i) {
        // Each origin is unique: thread 0 uses s0 to s19 and thread 7 uses s700 to s719, so two
        // equal values at the end cannot come from different choices.
        const std::string origin = "https://s" + std::to_string(t * 100 + i) + ".example";
        ASSERT_TRUE(chosen->choose(origin).has_value());
        // A reader on another thread sees one whole choice, never a torn one.
        EXPECT_TRUE(chosen->origin().starts_with("https://s"));
      }
    });
  }
  // Joining first means no choice is still under way when file and memory are compared. Which
  // origin wins is left open; they only have to match.
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(load_server_origin(), chosen->origin());
}

}  // namespace
}  // namespace krt::server

namespace krt::server {
namespace {

class UsedServers : public ServerStore {
 protected:
  std::filesystem::path list_file() const {
    return m_home / ".config/app.krt.desktop/servers.json";
  }
};

// Reading is all or nothing: one bad entry, such as the 7 after a good address, gives zero servers
// instead of one.
TEST_F(UsedServers, TheListIsReadStrictlyAndADamagedOneIsEmpty) {
  std::string twenty = R"({"servers":[)";
  std::string twenty_one = twenty;
  for (int i = 0; i < 21; ++i) {
    const std::string entry = "\"https://s" + std::to_string(i) + ".example\"";
    // The entry with index 20 goes only into the longer list, putting the two texts on either side
    // of the limit.
    if (i < 20) {
      twenty += (i > 0 ? "," : "") + entry;
    }
    twenty_one += (i > 0 ? "," : "") + entry;
  }
  twenty += "]}";
  twenty_one += "]}";
  // The oversized row is valid JSON followed by spaces, so its length alone is what makes it count
  // as empty.
  const struct {
    const char* name;
    std::string content;
    std::size_t expected;
  } rows[] = {
      {"two servers", R"({"servers":["https://a.example","http://localhost:8080"]})", 2},
      {"twenty servers", twenty, 20},
      {"an empty list", R"({"servers":[]})", 0},
      {"twenty-one servers", twenty_one, 0},
      {"a repeated server", R"({"servers":["https://a.example","https://a.example"]})", 0},
      {"an address, not an origin", R"({"servers":["https://a.example/"]})", 0},
      {"not the normal form", R"({"servers":["A.example"]})", 0},
      {"an insecure server", R"({"servers":["http://a.example"]})", 0},
      {"a number", R"({"servers":["https://a.example",7]})", 0},
      {"no list", R"({"server":["https://a.example"]})", 0},
      {"not an object", R"(["https://a.example"])", 0},
      {"cut off", R"({"servers":["https://a.example")", 0},
      {"oversized",
       R"({"servers":["https://a.example"]})" + std::string(kUsedServersFileLimit, ' '), 0},
      {"not UTF-8", "{\"servers\":[\"https://a.example\xFF\"]}", 0},
  };
  for (const auto& row : rows) {
    write_test_file(list_file(), row.content);
    EXPECT_EQ(load_used_servers().size(), row.expected) << row.name;
  }
  // The file has to go first, because create_directories cannot make a directory where a regular
  // file exists.
  std::filesystem::remove(list_file());
  EXPECT_EQ(load_used_servers(), std::vector<std::string>{});
  std::filesystem::create_directories(list_file());
  EXPECT_EQ(load_used_servers(), std::vector<std::string>{});
}

TEST_F(UsedServers, ChoosingPutsTheServerFirstAndTheListKeepsTwentyAtMost) {
  write_test_file(list_file(), R"({"servers":["https://a.example","https://b.example"]})");
  ASSERT_TRUE(save_server_origin("https://b.example"));
  const auto chosen = ChosenServer::load();
  // The chosen server, b, is already listed, so loading keeps the stored order and does not move
  // it to the front.
  EXPECT_EQ(chosen->used(), (std::vector<std::string>{"https://a.example", "https://b.example"}));

  ASSERT_TRUE(chosen->choose("https://c.example"));
  ASSERT_TRUE(chosen->choose("https://a.example"));
  // Choosing c gives c, a, b; choosing a then moves it forward without a duplicate, giving a, c,
  // b.
  const std::vector<std::string> expected = {"https://a.example", "https://c.example",
                                             "https://b.example"};
  EXPECT_EQ(chosen->used(), expected);
  EXPECT_EQ(load_used_servers(), expected);
  EXPECT_EQ(base::read_file(list_file()).value(),
            R"({"servers":["https://a.example","https://c.example","https://b.example"]})");

  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(chosen->choose("https://s" + std::to_string(i) + ".example"));
  }
  EXPECT_EQ(chosen->used().size(), kUsedServersLimit);
  EXPECT_EQ(chosen->used().front(), "https://s24.example");
  // A fresh load reads the list from disk, where one over the limit would count as empty, so this
  // also shows that the stored list was trimmed.
  EXPECT_EQ(ChosenServer::load()->used(), chosen->used());
}

TEST_F(UsedServers, TheChosenServerIsAlwaysListedAndCannotBeForgotten) {
  // A damaged list loses the servers, never the chosen one.
  write_test_file(list_file(), "{");
  ASSERT_TRUE(save_server_origin("https://b.example"));
  const auto chosen = ChosenServer::load();
  EXPECT_EQ(chosen->used(), std::vector<std::string>{"https://b.example"});
  // Refused with a fixed error value that callers can compare, since b is the current choice.
  EXPECT_EQ(chosen->forget("https://b.example"), std::unexpected(std::string(kChosenServer)));

  ASSERT_TRUE(chosen->choose("https://a.example"));
  // Allowed now, because choosing a has made b an ordinary entry.
  ASSERT_TRUE(chosen->forget("https://b.example"));
  EXPECT_EQ(chosen->used(), std::vector<std::string>{"https://a.example"});
  EXPECT_EQ(load_used_servers(), std::vector<std::string>{"https://a.example"});
  // Forgetting a server that was not listed counts as success.
  EXPECT_TRUE(chosen->forget("https://never.example"));

  // A list that cannot be stored stays as it was.
  ASSERT_TRUE(chosen->choose("https://c.example"));
  std::filesystem::remove(list_file());
  std::filesystem::create_directories(list_file());
  // The server a is listed but not chosen, so this failure comes from storing the list and not
  // from the rule protecting the current choice.
  EXPECT_FALSE(chosen->forget("https://a.example"));
  EXPECT_EQ(chosen->used(), (std::vector<std::string>{"https://c.example", "https://a.example"}));
}

}  // namespace
}  // namespace krt::server
