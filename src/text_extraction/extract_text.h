#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "text_extraction/extractor_protocol.h"

// The text of a document, read by the extractor krt-extract-text in a process of its own
// (extractor_protocol.h, confinement.h), so that a hostile document can at worst end that
// process. Any thread may call extract_text, several at once; it blocks until the text is
// there, the extractor has ended or the deadline has passed.
namespace krt::text_extraction {

enum class ExtractFailure {
  cannot_start,   // the extractor could not be started, or refused to run (its usage, or it
                  // could not confine itself)
  unknown_type,   // the document's name has no type the extractor reads
  unreadable,     // the document could not be opened or read, or is no regular file
  too_large,      // the document, or what it unpacks to, is larger than the extractor reads
  damaged,        // the reading library refused the content: damaged, or not of its type
  encrypted,      // the document needs a password
  limit_reached,  // the extractor hit its memory or CPU-time limit, or was killed (SIGKILL)
                  // by someone other than extract_text
  timed_out,      // the deadline passed; the extractor's process group was killed
  crashed         // the extractor ended by another signal, with an exit status it never
                  // gives, or failed to write its output
};

// The failure's name as written above, for logs.
std::string_view failure_name(ExtractFailure failure);

struct ExtractOptions {
  // Wall-clock time from the start until the extractor's process group is killed. Longer
  // than the extractor's own CPU limit, so that a busy machine alone rarely ends a reading.
  std::chrono::milliseconds deadline{30'000};
  // The most text taken. Past it the extractor is stopped, and the text ends with the last
  // whole character within the limit; that still counts as a success.
  std::size_t max_text_bytes = kMaxTextBytes;
  // Whether the extractor's standard error is the caller's (for diagnosis); otherwise it is
  // /dev/null.
  bool show_errors = false;
};

// Starts `extractor` (an absolute path, see extractor_location.h) on `document` and returns
// the text it wrote, as well-formed UTF-8 (anything else the extractor wrote is replaced by
// U+FFFD). The extractor starts with an empty environment, standard input from /dev/null,
// standard output a pipe to the caller, no other file descriptor, default signal handling and
// no blocked signal, in a session and process group of its own (so without a controlling
// terminal); it is always reaped before this returns.
// A failure carries no partial text: text is only returned when the extractor says it read
// the whole document, or when it reached a limit of text. Callers must not reap children
// they did not start (waitpid(-1), SIGCHLD ignored), or the extractor's status is lost: that
// reads as `crashed`.
std::expected<std::string, ExtractFailure> extract_text(const std::filesystem::path& extractor,
                                                        const std::filesystem::path& document,
                                                        const ExtractOptions& options = {});

}  // namespace krt::text_extraction
