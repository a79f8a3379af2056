// The office reader of the text extractor (the zip and XML walking around minizip and
// libxml2): the first byte picks the format, the rest is the file. Any input ends with one of
// the reader's results and well-formed UTF-8 within the limit.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "text_extraction/office_text.h"
#include "text_extraction/text_sink.h"
#include "text_extraction/utf8_text.h"

using krt::fuzz::fail;
using krt::text_extraction::ExitCode;
using krt::text_extraction::OfficeFormat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  constexpr OfficeFormat kFormats[] = {OfficeFormat::open_document, OfficeFormat::word,
                                       OfficeFormat::spreadsheet, OfficeFormat::presentation};
  const OfficeFormat format = kFormats[data[0] % 4];
  const std::string_view file = krt::fuzz::as_text(data + 1, size - 1);

  const int fd = ::memfd_create("document", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
    fail("cannot write the document to a memory file");
  }
  constexpr std::size_t kLimit = 4096;
  krt::text_extraction::TextSink sink(kLimit);
  const ExitCode result = krt::text_extraction::office_text(
      fd, format, sink, {.max_unpacked_bytes = std::uint64_t{1} << 20, .max_entries = 1000});
  ::close(fd);
  if (result != ExitCode::ok && result != ExitCode::damaged && result != ExitCode::too_large &&
      result != ExitCode::encrypted) {
    fail("the office reader gave a result it never gives: " +
         std::to_string(static_cast<int>(result)));
  }
  if (!krt::text_extraction::is_utf8(sink.text()) || sink.text().size() > kLimit) {
    fail("the office reader's text is not well-formed UTF-8 within the limit");
  }
  return 0;
}
