// The plain-text reader of the text extractor: its text does not depend on the pieces it
// reads the file in (the first byte picks their size), and UTF-8 comes out as one decoding
// of the whole file gives it.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "text_extraction/plain_text.h"
#include "text_extraction/text_sink.h"
#include "text_extraction/utf8_text.h"

using krt::fuzz::fail;
using krt::text_extraction::ExitCode;
using krt::text_extraction::TextSink;

namespace {

std::string read_in_pieces(std::string_view file, std::size_t piece, ExitCode& result) {
  const int fd = ::memfd_create("document", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    fail("cannot write the document to a memory file");
  }
  TextSink sink(std::size_t{1} << 20);
  result = krt::text_extraction::plain_text(fd, sink, piece);
  ::close(fd);
  return sink.text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t piece = data[0] % 16 + 1;
  std::string_view file = krt::fuzz::as_text(data + 1, size - 1);
  // More than the first 64 KiB, so that the pieces matter.
  std::string long_file(file);
  while (!file.empty() && long_file.size() <= (std::size_t{64} << 10) + 64) {
    long_file += file;
  }
  ExitCode in_pieces = ExitCode::ok;
  ExitCode at_once = ExitCode::ok;
  const std::string text = read_in_pieces(long_file, piece, in_pieces);
  const std::string whole = read_in_pieces(long_file, std::size_t{1} << 20, at_once);
  if (in_pieces != at_once || text != whole) {
    fail("the pieces a file is read in change its text");
  }
  if (!krt::text_extraction::is_utf8(text)) {
    fail("the text of a plain-text file is not well-formed UTF-8");
  }
  const bool utf16 = long_file.starts_with("\xFF\xFE") || long_file.starts_with("\xFE\xFF");
  if (in_pieces == ExitCode::ok && !utf16) {
    std::string expected;
    std::string_view body = long_file;
    if (body.starts_with("\xEF\xBB\xBF")) {
      body.remove_prefix(3);
    }
    krt::text_extraction::append_utf8(expected, body);
    if (text != expected) {
      fail("UTF-8 read in pieces differs from the whole file decoded at once");
    }
  }
  return 0;
}
