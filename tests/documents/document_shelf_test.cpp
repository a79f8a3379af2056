/*
 * Follows cached documents from the directory scan up to the commands a page calls. The fixture
 * writes id/version/name files with chosen times, the listing functions scan them, and
 * DocumentShelf keeps the result in memory, grouped by server and read in pages. Tests that start
 * a shelf from disk point XDG_CACHE_HOME at the temporary root and set m_cache to a server's
 * directory before storing, so that fixture and shelf mean the same files. Files the first reading
 * should find are stored before DocumentShelf::start; later changes arrive through note_opened,
 * open_document and the command handlers, with RecordingShell noting what was to be opened.
 */
#include "documents/document_shelf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "base/file_io.h"
#include "documents/document_paths.h"
#include "documents/file_uri.h"
#include "documents/open_document.h"
#include "support/recording_shell.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::documents {
namespace {

using krt::testing::open_call;
using krt::testing::RecordingShell;
using krt::testing::ScopedEnv;
using krt::testing::ShellCall;
using krt::testing::TempDir;
using krt::testing::write_test_file;
using Clock = std::chrono::system_clock;

// Seconds since 1970 (in 2023) that the fixture's files carry, so the order does not depend on how
// fast the test runs.
constexpr std::int64_t kStored = 1'700'000'000;

// Its cache directory is spelled https_krt.example.org_443 in the tests below: the port is part of
// the directory name although the origin leaves it out.
constexpr const char* kServer = "https://krt.example.org";

// The listing takes the access time as "opened" and the modification time as "stored". utimensat
// wants the access time first, and AT_SYMLINK_NOFOLLOW makes it stamp a link itself and not its
// target. A failed ASSERT leaves just this helper, so the calling test runs on, already marked as
// failed.
void set_times(const std::filesystem::path& path, std::int64_t accessed, std::int64_t modified) {
  const timespec times[2] = {{accessed, 0}, {modified, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Turns whole seconds into the clock type of RecentDocument, so expected rows can be written
// relative to kStored.
Clock::time_point at(std::int64_t seconds) {
  return Clock::time_point(std::chrono::seconds(seconds));
}

// A cache as the store leaves it, and what else may be found in one.
class RecentDocuments : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(m_cache); }

  // A stored version: documents/<id>/<version>/<name>, read-only, stored and last opened at
  // the given times.
  std::filesystem::path store(const std::string& id, const std::string& version,
                              const std::string& name, std::int64_t stored, std::int64_t opened = 0,
                              std::string bytes = "%PDF bytes") {
    // The path is built from m_cache as it is at the call: a test that reassigns m_cache sends
    // later files to another server's directory.
    const auto path = m_cache / id / version / name;
    write_test_file(path, bytes);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    // The times come last, since writing the bytes would replace them. Setting explicit times
    // needs ownership of the file and not write permission, so the read-only mode does not get in
    // the way. An `opened` of 0 stands for "not opened since it was stored" and gives both times
    // the same value. The version directory is not stamped and keeps the time of its creation.
    set_times(path, opened == 0 ? stored : opened, stored);
    return path;
  }

  TempDir m_root;
  // A second tree that is not below m_root, as the target for links that lead out of the cache.
  TempDir m_outside;
  // Must stay declared after m_root, because members are initialised in the order of declaration
  // and this one reads m_root.
  std::filesystem::path m_cache = m_root / "documents";
};

TEST_F(RecentDocuments, OneEntryPerDocumentItsNewestVersionMostRecentlyOpenedFirst) {
  store("report", "v1", "Bericht März.pdf", kStored, 0, "old");
  store("report", "v2", "Bericht März (2).pdf", kStored + 3600, 0, "newer bytes");
  store("slides", "1", "slides.pptx", kStored + 60, kStored + 7200);
  store("notes", "a", "notes.txt", kStored + 10);
  // An unfinished store beside a finished one is not the document.
  write_test_file(m_cache / "notes" / "a" / ".partial", "half");

  const auto listed = list_recent_documents(m_cache);
  // Sorted by opening time: slides at +7200 s, report at +3600 s, notes at +10 s. The two versions
  // of report collapse into v2, stored an hour after v1. The sizes are byte counts: "%PDF bytes"
  // has 10, "newer bytes" has 11.
  const std::vector<RecentDocument> expected = {
      {"slides", "1", "slides.pptx", 10, at(kStored + 7200), at(kStored + 60), ""},
      {"report", "v2", "Bericht März (2).pdf", 11, at(kStored + 3600), at(kStored + 3600), ""},
      {"notes", "a", "notes.txt", 10, at(kStored + 10), at(kStored + 10), ""},
  };
  EXPECT_EQ(listed, expected);

  // Offset 1 and count 1 select the second entry, report, while "total" still counts all 3. Times
  // leave as milliseconds: (1700000000 + 3600) * 1000 = 1700003600000. The usage figures are zero
  // because this shelf is built from a list and has measured no cache.
  const auto answer = recent_documents_answer(DocumentShelf::of(listed)->page(1, 1));
  EXPECT_EQ(answer, base::OrderedJson::parse(
                        R"({"documents": [{"server": "", "document": "report", "version": "v2",
      "name": "Bericht März (2).pdf", "size": 11, "opened": 1700003600000, "kept": false}],
      "total": 3, "usage": {"total": 0, "kept": 0, "limit": 0}, "provisional": false})"));
}

TEST_F(RecentDocuments, EveryStoredVersionIsListedWithItsFileSizeAndTime) {
  store("report", "v2", "Bericht (2).pdf", kStored + 3600, 0, "newer bytes");
  store("report", "v1", "Bericht.pdf", kStored, 0, "old");
  store("notes", "a", "notes.txt", kStored + 10);
  write_test_file(m_cache / "notes" / "a" / ".partial-x", "half");
  // Opened later than stored: the access time is when it was opened.
  store("slides", "1", "slides.pdf", kStored, kStored + 7200);
  // The rows are ordered by id and then by version, whatever the order of storing: v1 precedes v2
  // although v2 was written first. The last two fields are the stored and the opened time in
  // nanoseconds; around 1.7 * 10^18 they still fit a signed 64-bit integer. Only slides has two
  // different times.
  const std::vector<StoredVersion> expected = {
      {"notes", "a", "notes.txt", m_cache / "notes" / "a" / "notes.txt", 10,
       (kStored + 10) * 1'000'000'000, (kStored + 10) * 1'000'000'000},
      {"report", "v1", "Bericht.pdf", m_cache / "report" / "v1" / "Bericht.pdf", 3,
       kStored * 1'000'000'000, kStored * 1'000'000'000},
      {"report", "v2", "Bericht (2).pdf", m_cache / "report" / "v2" / "Bericht (2).pdf", 11,
       (kStored + 3600) * 1'000'000'000, (kStored + 3600) * 1'000'000'000},
      {"slides", "1", "slides.pdf", m_cache / "slides" / "1" / "slides.pdf", 10,
       kStored * 1'000'000'000, (kStored + 7200) * 1'000'000'000},
  };
  EXPECT_EQ(list_stored_versions(m_cache), expected);
  // A directory that does not exist is an empty list and not an error.
  EXPECT_TRUE(list_stored_versions(m_root / "missing").empty());
}

TEST_F(RecentDocuments, OnlyTheCachesOwnLayoutIsListedOrOpenedNeverALinkOrAnotherPlace) {
  store("kept", "v", "kept.pdf", kStored);
  // The name is one the store could have written, so a link to it can be refused for being a link
  // alone.
  const auto secret = m_outside / "secret.pdf";
  write_test_file(secret, "not the cache's");
  write_test_file(m_outside / "doc" / "v" / "elsewhere.pdf", "outside");

  // One row builds a layout the store does not produce and gives the id and version a caller would
  // use to ask for it. The lambdas do nothing until the loop below runs them.
  struct Planted {
    const char* name;
    std::function<void()> plant;
    std::string id, version;
  } planted[] = {
      {"an id directory that is a link out",
       [&] { std::filesystem::create_directory_symlink(m_outside / "doc", m_cache / "linked"); },
       "linked", "v"},
      {"a version directory that is a link out",
       [&] {
         // Here the id directory is real and just the version below it is a link, so checking the
         // first level is not enough.
         std::filesystem::create_directories(m_cache / "doc2");
         std::filesystem::create_directory_symlink(m_outside / "doc" / "v", m_cache / "doc2" / "v");
       },
       "doc2", "v"},
      {"a document file that is a link out",
       [&] {
         // Both directories are real and the file itself is the link, which leaves the check to
         // the last level.
         std::filesystem::create_directories(m_cache / "doc3" / "v");
         std::filesystem::create_symlink(secret, m_cache / "doc3" / "v" / "secret.pdf");
       },
       "doc3", "v"},
      {"a file directly in the documents directory",
       [&] { write_test_file(m_cache / "loose.pdf", "loose"); }, "loose.pdf", "v"},
      {"a file one directory too deep",
       [&] { write_test_file(m_cache / "doc4" / "v" / "deeper" / "deep.pdf", "deep"); }, "doc4",
       "v"},
      {"a file in the id directory",
       [&] { write_test_file(m_cache / "doc5" / "flat.pdf", "flat"); }, "doc5", "flat.pdf"},
      {"a file whose name the store never writes",
       [&] { write_test_file(m_cache / "doc6" / "v" / "script.sh", "#!/bin/sh"); }, "doc6", "v"},
      {"a directory with a name that is no id",
       [&] { write_test_file(m_cache / "no.id" / "v" / "dotted.pdf", "dotted"); }, "no.id", "v"},
      {"a file whose name hides a zero width space",
       [&] { write_test_file(m_cache / "doc7" / "v" / "kept\xE2\x80\x8B.pdf", "hidden"); }, "doc7",
       "v"},
  };
  // Everything is planted before the first scan, so a single listing meets all the rows at once:
  // an entry that is refused must neither end the scan nor hide "kept".
  for (const auto& row : planted) {
    row.plant();
  }
  const auto listed = list_recent_documents(m_cache);
  // ASSERT and not EXPECT, because the next line reads element 0.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].document_id, "kept");
  // Every version is listed by the same rules.
  const auto versions = list_stored_versions(m_cache);
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].file, m_cache / "kept" / "v" / "kept.pdf");
  // The proper pair is found, which shows that the refusals below are not just a lookup that
  // refuses everything.
  EXPECT_EQ(recent_document_file(m_cache, "kept", "v"), m_cache / "kept" / "v" / "kept.pdf");
  for (const auto& row : planted) {
    const auto file = recent_document_file(m_cache, row.id, row.version);
    EXPECT_EQ(file, std::unexpected(std::string(kNoSuchDocument))) << row.name;
  }
  // Here the id or the version itself is malformed: parent steps, separators and an empty id. The
  // last pair, joined to the cache path, would name a directory entry that exists, kept.pdf, and
  // is still refused, because a separator may not stand in a version. The first element fixes the
  // type of the list as a pair of C strings, and the braces after it convert to that.
  for (const auto& [id, version] :
       {std::pair{"..", "v"}, {"kept", ".."}, {"kept/v", "v"}, {"", "v"}, {"kept", "v/kept.pdf"}}) {
    EXPECT_FALSE(recent_document_file(m_cache, id, version).has_value()) << id << " " << version;
  }
}

TEST_F(RecentDocuments, AnEmptyOrMissingCacheListsNothing) {
  EXPECT_TRUE(list_recent_documents(m_cache).empty());
  EXPECT_TRUE(list_recent_documents(m_root / "never-made").empty());
  // "documents" must be an empty array and not null, so a page can go through it without a special
  // case.
  EXPECT_EQ(recent_documents_answer(DocumentShelf::of({})->page(0, 50)),
            base::OrderedJson({{"documents", base::OrderedJson::array()},
                               {"total", 0},
                               {"usage", {{"total", 0}, {"kept", 0}, {"limit", 0}}},
                               {"provisional", false}}));
}

TEST_F(RecentDocuments, OpeningMarksTheDocumentOpenedNowWithoutTouchingItsVersion) {
  const auto old = store("old", "v", "old.pdf", kStored);
  store("newer", "v", "newer.pdf", kStored + 60);
  // Taken before mark_opened, to be compared field by field afterwards.
  struct stat version_before {};
  ASSERT_EQ(::stat((m_cache / "old" / "v").c_str(), &version_before), 0);

  // File times can come from a coarser clock than Clock::now() and lie slightly before it; one
  // second of slack keeps the comparison below from failing by chance.
  const auto before = Clock::now() - std::chrono::seconds(1);
  // "old" starts 60 s behind "newer" and must overtake it through its access time alone.
  mark_opened(old);
  const auto listed = list_recent_documents(m_cache);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].document_id, "old");
  EXPECT_GE(listed[0].opened, before);
  // Pruning goes by the version directory's time: opening does not keep a version longer.
  struct stat version_after {};
  // Creating, renaming or deleting an entry in a directory changes that directory's modification
  // time, so marking must not leave a file there. The nanoseconds are compared as well, since a
  // change within the same second would otherwise go unseen.
  ASSERT_EQ(::stat((m_cache / "old" / "v").c_str(), &version_after), 0);
  EXPECT_EQ(version_after.st_mtim.tv_sec, version_before.st_mtim.tv_sec);
  EXPECT_EQ(version_after.st_mtim.tv_nsec, version_before.st_mtim.tv_nsec);
}

// The shelf reads the cache once, after pruning it, and then follows what the program opens;
// the commands page through it and open by ids only.
TEST_F(RecentDocuments, TheShelfFollowsTheProgramAndItsCommandsOpenByIdsOnly) {
  // DocumentShelf::start is given just the server and finds the cache through this variable, so it
  // has to be set before the start.
  ScopedEnv env({{"XDG_CACHE_HOME", m_root.path().string()}});
  const auto cache = m_root / "app.krt.desktop/servers/https_krt.example.org_443/documents";
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  m_cache = cache;
  // Eight days is past the age at which a version is pruned. This call dates the file; the
  // directory, by which pruning goes, follows below.
  const auto pruned = store("old", "v", "old.pdf", now - 8 * 86400);
  store("report", "v1", "report.pdf", now - 3600);
  store("report", "v2", "report (new).pdf", now - 600);
  store("slides", "1", "slides.pdf", now - 60);
  // Done after storing, since creating the file inside would make the directory new again.
  // last_write_time counts in the file system's own clock, hence file_time_type::clock here and
  // not Clock.
  std::filesystem::last_write_time(
      pruned.parent_path(),
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(8 * 24));

  const auto shelf = DocumentShelf::start(kServer);
  // Asks the shelf again at each call, so the same lambda shows the order before and after every
  // step below.
  const auto names = [&] {
    std::vector<std::string> shown;
    for (const auto& document : shelf->page(0, 10).documents) {
      shown.push_back(document.file_name);
    }
    return shown;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"slides.pdf", "report (new).pdf"}));
  // Pruning removes the file from disk; it is not merely left out of the list.
  EXPECT_FALSE(std::filesystem::exists(pruned));

  RecordingShell shell;
  const auto list = recent_documents_command(shelf, [] { return std::string(kServer); });
  const auto open = open_recent_document_command(shell, shelf);
  EXPECT_EQ(open.string_args, (std::vector<std::string>{"server", "document", "version"}));
  shell::CommandCall call;
  // An older version opened again: the document comes first, still as its newest version.
  call.args = {{"server", kServer}, {"document", "report"}, {"version", "v1"}};
  // Success is a JSON null. The file opened is v1's own, as the recorded calls at the end show,
  // while the shelf goes on naming v2.
  EXPECT_EQ(open.handler(call), base::OrderedJson(nullptr));
  EXPECT_EQ(names(), (std::vector<std::string>{"report (new).pdf", "slides.pdf"}));
  call.args = {{"offset", 1}, {"limit", 5}};
  // Two documents, offset 1: one is left, and a limit of 5 that reaches past the end is no error.
  const auto second_page = list.handler(call);
  ASSERT_TRUE(second_page.has_value()) << second_page.error();
  EXPECT_EQ((*second_page)["total"], 2);
  EXPECT_EQ((*second_page)["documents"].size(), 1u);
  EXPECT_EQ((*second_page)["documents"][0]["name"], "slides.pdf");
  // With `settled` given as a boolean the very same page comes back; the rows below show that a 1
  // or a text in its place is refused.
  call.args = {{"offset", 1}, {"limit", 5}, {"settled", true}};
  EXPECT_EQ(list.handler(call), second_page);
  // Wrong types are refused and not converted: "5" is not taken as 5, and 1.5 is not rounded.
  for (const auto& bad : {base::OrderedJson{{"offset", -1}}, base::OrderedJson{{"limit", "5"}},
                          base::OrderedJson{{"limit", 1.5}}, base::OrderedJson{{"settled", 1}},
                          base::OrderedJson{{"settled", "yes"}}}) {
    call.args = bad;
    EXPECT_EQ(list.handler(call), std::unexpected(std::string(kInvalidPage))) << bad.dump();
  }

  // An unknown version, a path in place of an id, an unknown server and a path in place of a
  // server share one error, so the caller does not learn which part was wrong.
  for (const auto& [server, document, version] :
       {std::tuple{kServer, "report", "v0"}, std::tuple{kServer, "../../..", "etc"},
        std::tuple{"https://other.example", "report", "v1"}, std::tuple{"../..", "report", "v1"},
        std::tuple{"", "report", "v1"}}) {
    call.args = {{"server", server}, {"document", document}, {"version", version}};
    EXPECT_EQ(open.handler(call), std::unexpected(std::string(kNoSuchDocument))) << call.args;
  }
  shell.set_open_result(std::unexpected(std::string("nothing handles pdf")));
  call.args = {{"server", kServer}, {"document", "slides"}, {"version", "1"}};
  // The shell's own message is passed on behind "no-app: ", a fixed prefix that lets a page tell
  // this failure from the others.
  EXPECT_EQ(open.handler(call), std::unexpected(std::string("no-app: nothing handles pdf")));
  // Not opened: the order stays.
  EXPECT_EQ(names(), (std::vector<std::string>{"report (new).pdf", "slides.pdf"}));

  // A document the server's page hands over goes on the shelf first.
  shell.set_open_result({});
  shell::CommandCall handed;
  // The server is taken from the origin of the call; id, version and name come from the headers,
  // and the body is the file's content. Together they give the path minutes/9/Minutes.pdf below
  // that server's cache.
  handed.origin = kServer;
  handed.body = "%PDF new";
  handed.headers = {
      {"x-krt-document", "minutes"}, {"x-krt-version", "9"}, {"x-krt-file-name", "Minutes.pdf"}};
  EXPECT_EQ(open_document(shell, handed, shelf), base::OrderedJson(nullptr));
  EXPECT_EQ(names(), (std::vector<std::string>{"Minutes.pdf", "report (new).pdf", "slides.pdf"}));
  // The attempt on slides is recorded although it failed, whereas the five refused requests did
  // not get as far as the shell.
  EXPECT_EQ(shell.calls(),
            (std::vector<ShellCall>{open_call(file_uri(cache / "report" / "v1" / "report.pdf")),
                                    open_call(file_uri(cache / "slides" / "1" / "slides.pdf")),
                                    open_call(file_uri(cache / "minutes" / "9" / "Minutes.pdf"))}));
}

// What the program opens while the shelf's first reading runs is newer than what that reading
// finds, and stays on top of it.
TEST_F(RecentDocuments, ADocumentOpenedWhileTheShelfIsFirstReadStaysOpenedNow) {
  ScopedEnv env({{"XDG_CACHE_HOME", m_root.path().string()}});
  m_cache = m_root / "app.krt.desktop/servers/https_krt.example.org_443/documents";
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  const auto report = store("report", "v1", "report.pdf", now - 3600);
  store("slides", "1", "slides.pdf", now - 60);

  // Two signals in opposite directions: `reading` tells the test that the shelf is about to read,
  // `opened` tells the shelf that it may go on. Both are declared before the shelf and so outlive
  // it, which matters because the hook holds `reading` by reference.
  std::promise<void> reading, opened;
  auto reading_started = reading.get_future();
  std::shared_future<void> may_read = opened.get_future().share();
  // start has to return while the hook still waits, so the reading must run on another thread; on
  // this one it would block before opened.set_value() is reached. The hook may run just once, as a
  // second set_value on the same promise throws.
  const auto shelf = DocumentShelf::start(kServer, {.before_reading =
                                                        [&reading, may_read] {
                                                          reading.set_value();
                                                          may_read.wait();
                                                        },
                                                    .wait_for_first_page = std::nullopt,
                                                    .cache_limit = std::nullopt,
                                                    .on_change = {}});
  // From here on the reading has started but is held before its first file, so note_opened
  // certainly comes first.
  reading_started.wait();
  // On disk report still has an access time an hour old, against one minute for slides. If the
  // reading overwrote what is noted here, slides would come first.
  shelf->note_opened(kServer, "report", "v1", report);
  opened.set_value();

  std::vector<std::string> names;
  // Asked after the release, because slides can come from the reading alone; a page that did not
  // wait for it could lack that entry.
  for (const auto& document : shelf->page(0, 10).documents) {
    names.push_back(document.file_name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"report.pdf", "slides.pdf"}));
}

}  // namespace
}  // namespace krt::documents

namespace krt::documents {
namespace {

// Ids are unique only per server: two servers' documents with the same id and version are two
// documents, each listed, opened and handed over as its own server's.
TEST_F(RecentDocuments, TheSameIdAndVersionOfTwoServersAreTwoDocuments) {
  ScopedEnv env({{"XDG_CACHE_HOME", m_root.path().string()}});
  const auto servers = m_root / "app.krt.desktop" / "servers";
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  // m_cache is pointed at the partner first and then at the chosen server, and stays there for the
  // path of `ours` below.
  m_cache = servers / "https_partner.example_443" / "documents";
  const auto theirs = store("report", "1", "report.pdf", now - 30, 0, "their bytes");
  m_cache = servers / "https_krt.example.org_443" / "documents";
  store("slides", "1", "slides.pdf", now - 60, 0, "our slides");

  const auto shelf = DocumentShelf::start(kServer);
  RecordingShell shell;
  // The chosen server hands over its own report 1, of the same name: it is stored as the
  // chosen server's, and the partner's file is neither opened nor changed.
  shell::CommandCall handed;
  handed.origin = kServer;
  handed.body = "%PDF our report";
  handed.headers = {
      {"x-krt-document", "report"}, {"x-krt-version", "1"}, {"x-krt-file-name", "report.pdf"}};
  EXPECT_EQ(open_document(shell, handed, shelf), base::OrderedJson(nullptr));
  // The same id, version and name as the partner's file; the server's directory is the one part of
  // the path that differs.
  const auto ours = m_cache / "report" / "1" / "report.pdf";
  EXPECT_EQ(base::read_file(ours), "%PDF our report");
  EXPECT_EQ(base::read_file(theirs), "their bytes");

  const auto open = open_recent_document_command(shell, shelf);
  shell::CommandCall call;
  // The origin in the arguments selects the cache directory, so this opens the partner's file
  // although the chosen server now has a report 1 as well.
  call.args = {{"server", "https://partner.example"}, {"document", "report"}, {"version", "1"}};
  EXPECT_EQ(open.handler(call), base::OrderedJson(nullptr));
  EXPECT_EQ(shell.calls(),
            (std::vector<ShellCall>{open_call(file_uri(ours)), open_call(file_uri(theirs))}));

  using Shown = std::vector<std::pair<std::string, std::string>>;
  Shown shown;
  for (const auto& document : shelf->page(0, 10, kServer).documents) {
    shown.emplace_back(document.server, document.document_id);
  }
  // The partner's report was opened last and would lead by time alone, but the group of the server
  // asked for goes first. Within that group the report just handed over stands before slides.
  EXPECT_EQ(
      shown,
      (Shown{{kServer, "report"}, {kServer, "slides"}, {"https://partner.example", "report"}}));
}

// The shelf shows the documents grouped by server, the server asked for first, then the
// others by their most recently opened document; paging runs through the groups in that order.
TEST_F(RecentDocuments, TheShelfGroupsByServerTheChosenOneFirst) {
  const auto at_server = [](const char* server, const char* id, std::int64_t opened) {
    return RecentDocument{.document_id = id,
                          .version_id = "1",
                          .file_name = std::string(id) + ".pdf",
                          .size = 1,
                          .opened = at(opened),
                          .stored = at(opened),
                          .server = server};
  };
  // The list goes in sorted by opening time, with the servers mixed: a1, b1, c1, a2, c2.
  const auto shelf = DocumentShelf::of({
      at_server("https://a.example", "a1", kStored + 50),
      at_server("https://b.example", "b1", kStored + 40),
      at_server("https://c.example", "c1", kStored + 30),
      at_server("https://a.example", "a2", kStored + 20),
      at_server("https://c.example", "c2", kStored + 10),
  });
  const auto ids = [&](std::size_t offset, std::size_t count, std::string_view first) {
    std::vector<std::string> shown;
    for (const auto& document : shelf->page(offset, count, first).documents) {
      shown.push_back(document.document_id);
    }
    return shown;
  };
  // The c group leads because it was asked for. Of the others a comes before b, since its newest
  // document was opened at +50 and b's at +40; a2 at +20 stays with its group and so precedes b1.
  EXPECT_EQ(ids(0, 10, "https://c.example"),
            (std::vector<std::string>{"c1", "c2", "a1", "a2", "b1"}));
  EXPECT_EQ(ids(0, 10, "https://b.example"),
            (std::vector<std::string>{"b1", "a1", "a2", "c1", "c2"}));
  // A server without documents adds nothing, and the groups stand by their newest document alone:
  // a at +50, b at +40, c at +30.
  EXPECT_EQ(ids(0, 10, "https://none.example"),
            (std::vector<std::string>{"a1", "a2", "b1", "c1", "c2"}));
  // The order is c1, c2, a1, a2, b1. Offset 1 and count 2 take c2 and a1, so a page may run across
  // the border of two groups.
  EXPECT_EQ(ids(1, 2, "https://c.example"), (std::vector<std::string>{"c2", "a1"}));
  // Just one document is left at offset 4, yet the total still counts all of them.
  EXPECT_EQ(shelf->page(4, 10, "https://c.example").total, 5u);
}

// The one cache of earlier versions becomes the chosen server's at the first start; another
// server's directory, and anything reached through a link, is not touched.
TEST_F(RecentDocuments, TheCacheOfEarlierVersionsBecomesTheChosenServers) {
  ScopedEnv env({{"XDG_CACHE_HOME", m_root.path().string()}});
  const auto program_cache = m_root / "app.krt.desktop";
  const auto servers = program_cache / "servers";
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  // The older layout: documents lie directly below the program's cache, with no server in the
  // path.
  m_cache = program_cache / "documents";
  store("report", "1", "report.pdf", now - 60);
  store("slides", "2", "slides.pdf", now - 30);
  m_cache = servers / "https_krt.example.org_443" / "documents";
  // The same id as in the old cache with another version, so the adopted directory has to be
  // merged into one that already exists.
  store("slides", "3", "slides new.pdf", now - 10);
  m_cache = servers / "https_partner.example_443" / "documents";
  store("minutes", "1", "minutes.pdf", now - 20);

  const auto shelf = DocumentShelf::start(kServer);
  std::vector<std::pair<std::string, std::string>> shown;
  for (const auto& document : shelf->page(0, 10, kServer).documents) {
    shown.emplace_back(document.server, document.file_name);
  }
  using Shown = std::vector<std::pair<std::string, std::string>>;
  // slides has versions 2 and 3 after the merge and shows as the newer one. report was adopted,
  // which makes it the chosen server's. It stands before the partner's minutes, although those
  // were opened 40 s later, because groups come before times.
  EXPECT_EQ(shown, (Shown{{kServer, "slides new.pdf"},
                          {kServer, "report.pdf"},
                          {"https://partner.example", "minutes.pdf"}}));
  // The documents were moved and not copied: the old directory is gone, and a later start finds
  // nothing left to adopt.
  EXPECT_FALSE(std::filesystem::exists(program_cache / "documents"));
  EXPECT_TRUE(std::filesystem::exists(servers / "https_krt.example.org_443/documents/report/1"));
}

TEST_F(RecentDocuments, AdoptingTheOldCacheNeverFollowsALink) {
  const auto program_cache = m_root / "app.krt.desktop";
  std::filesystem::create_directories(program_cache);
  // The target has exactly the layout of a real cache, so being reached through a link is the one
  // thing that speaks against adopting it.
  write_test_file(m_outside / "report" / "1" / "report.pdf", "outside");
  std::filesystem::create_directory_symlink(m_outside.path(), program_cache / "documents");

  // Called directly with the cache path, so this test needs no XDG_CACHE_HOME.
  adopt_documents_of_one_server_cache(program_cache, kServer);
  EXPECT_TRUE(std::filesystem::is_symlink(program_cache / "documents"));
  // Refusing comes before any change: not even the servers directory has been made.
  EXPECT_FALSE(std::filesystem::exists(program_cache / "servers"));
  EXPECT_EQ(base::read_file(m_outside / "report" / "1" / "report.pdf"), "outside");
}

}  // namespace
}  // namespace krt::documents

namespace krt::documents {
namespace {

// The reader keeps a document and releases it again; the mark is in the cache, so the next
// start lists it as the running program does.
TEST_F(RecentDocuments, AKeptDocumentIsMarkedInTheCacheAndOnTheShelf) {
  ScopedEnv env({{"XDG_CACHE_HOME", m_root.path().string()}});
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  m_cache = m_root / "app.krt.desktop/servers/https_krt.example.org_443/documents";
  store("report", "1", "report.pdf", now - 60);
  const auto shelf = DocumentShelf::start(kServer);
  const auto keep = keep_document_command(shelf);
  EXPECT_EQ(keep.string_args, (std::vector<std::string>{"server", "document"}));
  shell::CommandCall call;
  // at(0) throws when the shelf is empty, so a missing document fails the test instead of being
  // read out of bounds.
  const auto kept_on_shelf = [&] { return shelf->page(0, 10, kServer).documents.at(0).kept; };

  call.args = {{"server", kServer}, {"document", "report"}, {"keep", true}};
  // The answer repeats the state now in force, not the state before the call.
  EXPECT_EQ(keep.handler(call), base::OrderedJson({{"kept", true}}));
  EXPECT_TRUE(kept_on_shelf());
  // The marker lies in the id directory beside the versions, so it holds for the document and not
  // for a single version, and the scan must not take it for one.
  EXPECT_TRUE(std::filesystem::is_regular_file(m_cache / "report" / kKeptMarker));
  // A fresh scan of the disk, independent of the running shelf: this is what the next start would
  // see.
  EXPECT_TRUE(list_recent_documents(m_cache).at(0).kept);
  EXPECT_EQ(recent_documents_answer(shelf->page(0, 1, kServer))["documents"][0]["kept"], true);

  call.args = {{"server", kServer}, {"document", "report"}, {"keep", false}};
  EXPECT_EQ(keep.handler(call), base::OrderedJson({{"kept", false}}));
  EXPECT_FALSE(kept_on_shelf());
  EXPECT_FALSE(std::filesystem::exists(m_cache / "report" / kKeptMarker));
  // Released twice is released.
  EXPECT_EQ(keep.handler(call), base::OrderedJson({{"kept", false}}));

  // The first four rows have a valid `keep` and fail on the document or the server. The last two
  // name an existing document and fail on `keep` alone, so the error must say which of the two was
  // wrong.
  const struct {
    const char* name;
    base::OrderedJson args;
    std::string_view error;
  } refused[] = {
      {"not in the cache",
       {{"server", kServer}, {"document", "minutes"}, {"keep", true}},
       kNoSuchDocument},
      {"another server's",
       {{"server", "https://other.example"}, {"document", "report"}, {"keep", true}},
       kNoSuchDocument},
      {"a path", {{"server", kServer}, {"document", "../report"}, {"keep", true}}, kNoSuchDocument},
      {"not a server",
       {{"server", "../.."}, {"document", "report"}, {"keep", true}},
       kNoSuchDocument},
      {"keep missing", {{"server", kServer}, {"document", "report"}}, kInvalidKeep},
      {"keep a text", {{"server", kServer}, {"document", "report"}, {"keep", "yes"}}, kInvalidKeep},
  };
  for (const auto& row : refused) {
    call.args = row.args;
    EXPECT_EQ(keep.handler(call), std::unexpected(std::string(row.error))) << row.name;
  }
  // None of the refused calls left a marker, not even those that named report with `keep` set to
  // true or to a text.
  EXPECT_FALSE(std::filesystem::exists(m_cache / "report" / kKeptMarker));
}

// A document stored for which no app opens is on the shelf at once, as the next start lists it.
TEST_F(RecentDocuments, AStoredDocumentThatNoAppOpensIsOnTheShelf) {
  ScopedEnv env({{"XDG_CACHE_HOME", m_root.path().string()}});
  // Nothing has been stored for this server yet, so the shelf has to start without a cache
  // directory.
  const auto shelf = DocumentShelf::start(kServer);
  RecordingShell shell;
  shell.set_open_result(std::unexpected(std::string("nothing handles xyz")));
  shell::CommandCall handed;
  handed.origin = kServer;
  handed.body = "%PDF no app";
  handed.headers = {
      {"x-krt-document", "minutes"}, {"x-krt-version", "9"}, {"x-krt-file-name", "Minutes.pdf"}};
  // The call reports the failure to open although storing succeeded: an error here does not mean
  // that nothing was kept.
  EXPECT_EQ(open_document(shell, handed, shelf),
            std::unexpected(std::string("no-app: nothing handles xyz")));
  const auto page = shelf->page(0, 10, kServer);
  ASSERT_EQ(page.documents.size(), 1u);
  EXPECT_EQ(page.documents[0].file_name, "Minutes.pdf");
  // The second source, a scan of the disk over all servers, finds one document too, so shelf and
  // cache agree.
  EXPECT_EQ(list_documents_of_every_server(m_root / "app.krt.desktop/servers").size(), 1u);
}

}  // namespace
}  // namespace krt::documents
