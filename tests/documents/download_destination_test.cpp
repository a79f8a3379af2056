/*
 * Checks how a download's target path is chosen from the download directory, the URL and a
 * proposed name. The proposal is reduced to a safe last component, the URL's last segment steps in
 * when there is no proposal, and "document" is the last resort. A name already taken then gets a
 * number. The tests use real temporary directories because the answer depends on what is on disk.
 */
#include "documents/download_destination.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace krt::documents {
namespace {

using krt::testing::TempDir;
using krt::testing::write_test_file;

constexpr std::string_view kUrl = "https://krt.example.org/files/download/report.pdf";

// nullopt comes back even for an empty proposal, although kUrl could supply a name: without a
// directory there is nothing to build a path on.
TEST(DownloadDestination, WithoutADownloadDirectoryTheProposalStays) {
  EXPECT_EQ(download_destination(std::nullopt, kUrl, "report.pdf"), std::nullopt);
  EXPECT_EQ(download_destination(std::nullopt, kUrl, ""), std::nullopt);
}

// Leading dots go, so .bashrc does not arrive as a hidden file, and a trailing "." component is
// skipped in favour of dir. The last row gives "document" and not kUrl's report.pdf: a proposal
// with nothing usable left in it does not bring the URL into play.
TEST(DownloadDestination, TakesTheSafeLastComponentOfTheProposal) {
  TempDir downloads;
  struct {
    std::string proposed;
    std::string expected;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"/home/someone/Downloads/report.pdf", "report.pdf"},
      {"../../.bashrc", "bashrc"},
      {"Bericht: Q1?.pdf", "Bericht_ Q1_.pdf"},
      {"CON.txt", "_CON.txt"},
      {"dir/.", "dir"},
      {"..\\..\\evil.exe", "evil.exe"},
      {"bad\xFF.bin", "bad\xEF\xBF\xBD.bin"},
      {"  .  ", "document"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_destination(downloads.path(), kUrl, c.proposed), downloads / c.expected)
        << c.proposed;
  }
}

// The segment is taken from the parsed URL, without query or fragment, and its escapes are not
// decoded: raw \xC3\xA4 even turns into %C3%A4. /a/b/.. resolves to /a/, whose last segment is
// empty, hence "document". The blob and data rows show that such URLs offer no name either.
TEST(DownloadDestination, WithoutAProposedNameTheUrlsLastSegmentIsTaken) {
  TempDir downloads;
  struct {
    std::string url;
    std::string proposed;
    std::string expected;
  } cases[] = {
      {"https://krt.example.org/files/report.pdf", "", "report.pdf"},
      {"https://krt.example.org/files/report.pdf?x=1#top", "/", "report.pdf"},
      {"https://krt.example.org/files/M%C3%A4rz%20Bericht.pdf", "", "M%C3%A4rz%20Bericht.pdf"},
      {"https://krt.example.org/files/M\xC3\xA4rz.pdf", "", "M%C3%A4rz.pdf"},
      {"https://krt.example.org/files/", "", "document"},
      {"https://krt.example.org", "", "document"},
      {"https://krt.example.org/a/b/..", "..", "document"},
      {"blob:https://krt.example.org/4f1c-22aa", "", "document"},
      {"data:application/pdf;base64,AAAA", "", "document"},
      {"not a url", "", "document"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_destination(downloads.path(), c.url, c.proposed), downloads / c.expected)
        << c.url;
  }
}

// Counting starts at 1 and stops at the first free number, so a gap left by a deleted file is
// reused. The number goes before the last dot only, which puts it between archive.tar and .gz.
TEST(DownloadDestination, TakenNamesGetTheFirstFreeNumberBeforeTheExtension) {
  struct {
    std::string name;
    std::vector<std::string> taken;
    std::string proposed;
    std::string expected;
  } cases[] = {
      {"free name", {}, "report.pdf", "report.pdf"},
      {"one taken", {"report.pdf"}, "report.pdf", "report (1).pdf"},
      {"two taken", {"report.pdf", "report (1).pdf"}, "report.pdf", "report (2).pdf"},
      {"gap is filled", {"report.pdf", "report (2).pdf"}, "report.pdf", "report (1).pdf"},
      {"no extension", {"README"}, "README", "README (1)"},
      {"last dot only", {"archive.tar.gz"}, "archive.tar.gz", "archive.tar (1).gz"},
      {"fallback name", {"document"}, "...", "document (1)"},
      {"directory counts as taken", {"photo.jpg/"}, "photo.jpg", "photo (1).jpg"},
      {"other names do not matter", {"report (1).pdf"}, "report.pdf", "report.pdf"},
  };
  for (const auto& c : cases) {
    TempDir downloads;
    for (const auto& taken : c.taken) {
      // A trailing slash in the table marks an entry to create as a directory.
      if (taken.ends_with('/')) {
        std::filesystem::create_directories(downloads / taken);
      } else {
        write_test_file(downloads / taken, "earlier download");
      }
    }
    EXPECT_EQ(download_destination(downloads.path(), "https://krt.example.org/x", c.proposed),
              downloads / c.expected)
        << c.name;
  }
}

// The numbers 1 to 120 are all in use, so the search must go on past two digits without giving up.
TEST(DownloadDestination, ManyTakenNamesKeepCounting) {
  TempDir downloads;
  write_test_file(downloads / "scan.png", "");
  for (int n = 1; n <= 120; ++n) {
    write_test_file(downloads / ("scan (" + std::to_string(n) + ").png"), "");
  }
  EXPECT_EQ(download_destination(downloads.path(), kUrl, "scan.png"), downloads / "scan (121).png");
}

// Long CJK and emoji names fit the file system's 255-byte limit, the first time and when the
// name is taken: the file can be created where the destination says.
TEST(DownloadDestination, LongMultiByteNamesCanBeCreatedEvenWhenTaken) {
  const std::string cjk = "\xE6\x96\x87";
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string cjk_name;
  std::string emoji_name;
  for (int i = 0; i < 120; ++i) {
    cjk_name += cjk;
  }
  // 64 emoji of 4 bytes make 256 bytes, just one over the limit, while the 120 CJK characters
  // above make 360 before the extension.
  for (int i = 0; i < 64; ++i) {
    emoji_name += emoji;
  }
  for (const std::string& proposed : {cjk_name + ".pdf", emoji_name, emoji_name + ".txt"}) {
    TempDir downloads;
    // The first round gets the shortened name itself; the next two find it taken, so the added
    // number has to fit into the 255 bytes as well.
    for (int round = 0; round < 3; ++round) {
      const auto destination = download_destination(downloads.path(), kUrl, proposed);
      ASSERT_TRUE(destination.has_value());
      EXPECT_EQ(destination->parent_path(), downloads.path());
      EXPECT_LE(destination->filename().string().size(), 255U);
      // Creating it is what a download does; a name of more than 255 bytes fails here.
      write_test_file(*destination, "downloaded");
      EXPECT_TRUE(std::filesystem::is_regular_file(*destination)) << *destination;
    }
    // Three entries prove that the three destinations differed, since a repeated one would have
    // overwritten an earlier file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads.path()),
                            std::filesystem::directory_iterator()),
              3);
  }
}

// A check that follows links would call this name free, as the target does not exist, and the
// download would then be written through the link to somewhere else.
TEST(DownloadDestination, ALinkCountsAsTakenEvenWhenItsTargetIsMissing) {
  TempDir downloads;
  std::filesystem::create_symlink(downloads / "nowhere/target", downloads / "report.pdf");
  EXPECT_EQ(download_destination(downloads.path(), kUrl, "report.pdf"),
            downloads / "report (1).pdf");
}

// A directory that does not exist holds no taken names, so the result is the plain path and not an
// error.
TEST(DownloadDestination, AMissingDownloadDirectoryGivesThePlainName) {
  TempDir parent;
  EXPECT_EQ(download_destination(parent / "Downloads", kUrl, "report.pdf"),
            parent / "Downloads/report.pdf");
}

}  // namespace
}  // namespace krt::documents
