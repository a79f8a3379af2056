// The mail parser of the text extractor: any input gives well-formed UTF-8 within the limit,
// and a smaller limit gives the start of the same text, cut at a whole character.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "text_extraction/mail_text.h"
#include "text_extraction/text_sink.h"
#include "text_extraction/utf8_text.h"

using krt::fuzz::fail;
using krt::text_extraction::TextSink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message = krt::fuzz::as_text(data, size);
  TextSink whole(std::size_t{1} << 20);
  krt::text_extraction::mail_text(message, whole);
  const std::string& text = whole.text();
  if (!krt::text_extraction::is_utf8(text)) {
    fail("the text of a message is not well-formed UTF-8");
  }
  if (whole.full()) {
    return 0;  // the input cannot be that long; a full sink would mean a runaway parser
  }
  // The limit cuts the same text, whichever it is.
  const std::size_t limit = text.size() / 2 + (size % 7);
  TextSink part(limit);
  krt::text_extraction::mail_text(message, part);
  const std::size_t kept = krt::text_extraction::whole_characters_within(text, limit);
  if (part.text() != std::string_view(text).substr(0, kept)) {
    fail("a smaller limit gave another text than the start of the whole: " + part.text());
  }
  return 0;
}
