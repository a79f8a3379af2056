// The office reader's bound on what it unpacks, in process with small limits.

#include "text_extraction/office_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "text_extraction/fixtures.h"

namespace krt::text_extraction {
namespace {

using krt::testing::TempDir;
using krt::testing::write_test_file;
using krt::testing::zip_of;
using krt::testing::ZipEntry;

// The archive goes into a temporary file because office_text reads from a descriptor. The text is
// handed back whatever the exit code is, so a caller has to check the code as well.
ExitCode read_office(const std::string& zip, OfficeFormat format, const ZipLimits& limits,
                     std::string* text = nullptr) {
  TempDir dir;
  write_test_file(dir / "document", zip);
  const int fd = ::open((dir / "document").c_str(), O_RDONLY | O_CLOEXEC);
  // ASSERT_GE would not compile in a function that returns a value; a failed open is recorded here
  // and the call goes on.
  EXPECT_GE(fd, 0);
  TextSink sink(kMaxTextBytes);
  const ExitCode result = office_text(fd, format, sink, limits);
  ::close(fd);
  if (text != nullptr) {
    *text = sink.text();
  }
  return result;
}

// The filler is blank space outside the rows: it makes the unpacked entry larger and adds nothing
// to the text.
ZipEntry sheet(int number, std::size_t filler) {
  return {.name = "xl/worksheets/sheet" + std::to_string(number) + ".xml",
          .text = "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>Blatt " +
                  std::to_string(number) + "</t></is></c></row></sheetData>",
          .fill = ' ',
          .fill_count = filler,
          .tail = "</worksheet>"};
}

TEST(OfficeText, WhatIsUnpackedCountsOverAllEntries) {
  // Each sheet unpacks to a little over 20,000 bytes. Two stay under 50,000; three come to just
  // over 60,000, which fits under 100,000 but not under 50,000.
  const std::string workbook = zip_of({sheet(1, 20'000), sheet(2, 20'000), sheet(3, 20'000)});
  std::string text;
  EXPECT_EQ(
      read_office(workbook, OfficeFormat::spreadsheet, {.max_unpacked_bytes = 100'000}, &text),
      ExitCode::ok);
  EXPECT_EQ(text, "Blatt 1\fBlatt 2\fBlatt 3\f");
  // The third sheet no longer fits: refused by its declared size before it is unpacked.
  EXPECT_EQ(read_office(workbook, OfficeFormat::spreadsheet, {.max_unpacked_bytes = 50'000}),
            ExitCode::too_large);
}

TEST(OfficeText, TooManyEntriesAreTooLarge) {
  std::vector<ZipEntry> entries;
  for (int i = 1; i <= 30; ++i) {
    entries.push_back(sheet(i, 0));
  }
  const std::string workbook = zip_of(entries);
  // The limit is inclusive: 30 entries pass at 30 and fail at 29.
  EXPECT_EQ(read_office(workbook, OfficeFormat::spreadsheet, {.max_entries = 30}), ExitCode::ok);
  EXPECT_EQ(read_office(workbook, OfficeFormat::spreadsheet, {.max_entries = 29}),
            ExitCode::too_large);
}

TEST(OfficeText, AWrongChecksumIsDamaged) {
  // Stored without compression, one flipped bit changes one character. The offset is 30 + 17 + 40
  // = 87, the "e" of "Text", which turns into "d"; the XML stays well formed, so the checksum is
  // what gives the damage away.
  std::string document = zip_of({{.name = "word/document.xml",
                                  .text = "<w:document xmlns:w=\"w\"><w:p><w:r><w:t>Text</w:t>"
                                          "</w:r></w:p></w:document>",
                                  .deflate = false}});
  // The stored entry's content starts right after its 30-byte header and its name.
  document[30 + std::string("word/document.xml").size() + 40] ^= 0x01;
  EXPECT_EQ(read_office(document, OfficeFormat::word, {}), ExitCode::damaged);
}

}  // namespace
}  // namespace krt::text_extraction
