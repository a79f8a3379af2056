#pragma once

#include "text_extraction/extractor_protocol.h"
#include "text_extraction/text_sink.h"

// PDF documents, read with poppler's GLib interface.
namespace krt::text_extraction {

// Reads the text of each page of the PDF open as `fd` into `sink` in reading order as poppler
// finds it, each page followed by a form feed, until the last page or until `sink` is full.
// `fd` stays open. Results: `ok`; `encrypted` when the document needs a password; `damaged`
// when poppler cannot open it.
ExitCode pdf_text(int fd, TextSink& sink);

}  // namespace krt::text_extraction
