#pragma once

#include <cstddef>

#include "text_extraction/extractor_protocol.h"
#include "text_extraction/text_sink.h"

// Plain-text documents (txt, md, csv, ...): UTF-8, or UTF-16 when the file starts with its
// byte order mark.
namespace krt::text_extraction {

// Reads the open file `fd` to its end or until `sink` is full. UTF-8 is taken as it is, a
// leading byte order mark dropped and each ill-formed byte replaced by U+FFFD; a file that
// starts with the UTF-16 byte order mark (FF FE or FE FF) is decoded as UTF-16 of that byte
// order, unpaired surrogates becoming U+FFFD. Any other file with a NUL byte in its first
// 64 KiB is no text: `damaged`. A failed read is `unreadable`. The file is read in pieces of
// `piece_bytes` after the first 64 KiB (at least 1; the fuzz target tries small ones); the
// text does not depend on it.
ExitCode plain_text(int fd, TextSink& sink, std::size_t piece_bytes = std::size_t{64} << 10);

}  // namespace krt::text_extraction
