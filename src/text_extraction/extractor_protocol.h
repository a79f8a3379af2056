#pragma once

#include <cstddef>

// What the extractor (krt-extract-text) and the program that starts it agree on: how the
// extractor is called, how much text it writes at most, and what its exit status means.
//
//   krt-extract-text [--] FILE
//
// writes the text of FILE as UTF-8 to standard output and exits with 0. Standard output must
// be a pipe or a terminal: the extractor may write no regular file, standard output included
// (see confinement.h). At most kMaxTextBytes are written; a longer text is cut there, at the
// end of a whole character, and the extraction still counts as a success. PDF pages, and the
// sheets of a spreadsheet and the slides of a presentation, are each followed by a form feed
// (U+000C).
namespace krt::text_extraction {

// The most text the extractor writes for one document: 16 MiB.
inline constexpr std::size_t kMaxTextBytes = std::size_t{16} << 20;

// The largest document file the extractor reads: 256 MiB. For zip-based office documents the
// same bound holds for everything it unpacks of them, all entries together (office_text.h).
inline constexpr long long kMaxDocumentBytes = 256LL << 20;

// The extractor's exit status. Every other status, and an end by a signal, means that it
// failed in a way it did not foresee.
enum class ExitCode : int {
  ok = 0,
  usage = 2,          // not called as "krt-extract-text [--] FILE"
  unknown_type = 3,   // the file name has no extension of a type the extractor reads
  unreadable = 4,     // FILE could not be opened or read, or is not a regular file
  too_large = 5,      // FILE, or what it unpacks to, is larger than the extractor reads
  damaged = 6,        // the reading library refused the content: damaged, or not of its type
  encrypted = 7,      // the document needs a password
  out_of_memory = 8,  // the extractor ran out of memory within its address-space limit
  not_confined = 9,   // the extractor could not put its limits on itself, so read nothing
  output_failed = 10  // writing to standard output failed (a regular file, a closed pipe)
};

}  // namespace krt::text_extraction
