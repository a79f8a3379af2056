#pragma once

#include <cstdint>

#include "text_extraction/extractor_protocol.h"
#include "text_extraction/text_sink.h"

// Office documents, which are zip files of XML: OpenDocument (odt, ods, odp) and Office Open
// XML (docx, xlsx, pptx). The zip is read with minizip, the XML with libxml2's streaming
// reader; what lies between, which entries to read and which elements hold text, is here.
namespace krt::text_extraction {

enum class OfficeFormat {
  open_document,  // content.xml: paragraphs and headings, table cells, drawing pages
  word,           // word/document.xml: paragraphs, runs, table cells
  spreadsheet,    // xl/worksheets/sheet<N>.xml in the order of N, cells from sharedStrings.xml
  presentation    // ppt/slides/slide<N>.xml in the order of N
};

// How much of a zip is read at most. A zip bomb ends at these limits: an entry whose declared
// size exceeds what is left of `max_unpacked_bytes` is not unpacked at all, and unpacking
// stops as soon as the bytes actually produced (whatever the entry declared) pass it.
struct ZipLimits {
  std::uint64_t max_unpacked_bytes = static_cast<std::uint64_t>(kMaxDocumentBytes);
  std::uint64_t max_entries = 20'000;  // entries of the zip's directory
};

// Reads the text of the office document open as `fd` (a regular file) into `sink`: elements
// are matched by their local names, whatever prefix their namespace has. Paragraphs end with
// "\n", table cells with "\t" and rows with "\n"; sheets, slides and drawing pages each end
// with a form feed. Deleted text of tracked changes (and phonetic guides of spreadsheets) is
// left out, as is XML that declares a document type: office XML never does, and a DTD is
// where entity expansion attacks live. Results: `ok`; `too_large` past `limits`; `encrypted`
// for an entry encrypted in the zip; `damaged` for no zip, a missing entry, XML that does not
// parse or an entry whose checksum is wrong.
ExitCode office_text(int fd, OfficeFormat format, TextSink& sink, const ZipLimits& limits = {});

}  // namespace krt::text_extraction
