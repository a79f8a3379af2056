#pragma once

#include "text_extraction/extractor_protocol.h"
#include "text_extraction/text_sink.h"

// Plain-text documents (txt, md, csv, ...): UTF-8, or UTF-16 when the file starts with its
// byte order mark.
namespace krt::text_extraction {

// Reads the open file `fd` to its end or until `sink` is full. UTF-8 is taken as it is, a
// leading byte order mark dropped and each ill-formed byte replaced by U+FFFD; a file that
// starts with the UTF-16 byte order mark (FF FE or FE FF) is decoded as UTF-16 of that byte
// order, unpaired surrogates becoming U+FFFD. Any other file with a NUL byte in its first
// 64 KiB is no text: `damaged`. A failed read is `unreadable`.
ExitCode plain_text(int fd, TextSink& sink);

}  // namespace krt::text_extraction
