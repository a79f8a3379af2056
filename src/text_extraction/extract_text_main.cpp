// krt-extract-text: writes the text of one document to standard output (extractor_protocol.h
// says how it is called and what its exit status means). It confines itself first
// (confinement.h), then opens the document, and only then lets a reading library see it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "text_extraction/confinement.h"
#include "text_extraction/document_type.h"
#include "text_extraction/extractor_protocol.h"
#include "text_extraction/mail_text.h"
#include "text_extraction/office_text.h"
#include "text_extraction/pdf_text.h"
#include "text_extraction/plain_text.h"
#include "text_extraction/text_sink.h"

namespace {

using krt::text_extraction::DocumentType;
using krt::text_extraction::ExitCode;
using krt::text_extraction::OfficeFormat;
using krt::text_extraction::TextSink;

int status(ExitCode code) {
  return static_cast<int>(code);
}

// The whole file, for the readers that parse it in memory; nothing on a read error.
std::optional<std::string> read_all(int fd, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return std::nullopt;
    }
    if (got == 0) {
      break;  // the file shrank since it was measured
    }
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

ExitCode read_document(int fd, std::size_t size, DocumentType type, TextSink& sink) {
  switch (type) {
    case DocumentType::pdf:
      return krt::text_extraction::pdf_text(fd, sink);
    case DocumentType::plain_text:
      return krt::text_extraction::plain_text(fd, sink);
    case DocumentType::mail: {
      const std::optional<std::string> message = read_all(fd, size);
      if (!message) {
        return ExitCode::unreadable;
      }
      krt::text_extraction::mail_text(*message, sink);
      return ExitCode::ok;
    }
    case DocumentType::open_document:
      return krt::text_extraction::office_text(fd, OfficeFormat::open_document, sink);
    case DocumentType::word:
      return krt::text_extraction::office_text(fd, OfficeFormat::word, sink);
    case DocumentType::spreadsheet:
      return krt::text_extraction::office_text(fd, OfficeFormat::spreadsheet, sink);
    case DocumentType::presentation:
      return krt::text_extraction::office_text(fd, OfficeFormat::presentation, sink);
  }
  return ExitCode::unknown_type;
}

int run(int argc, char** argv) {
  std::optional<std::string_view> argument;
  if (argc == 2 && std::string_view(argv[1]) != "--") {
    argument = argv[1];
  } else if (argc == 3 && std::string_view(argv[1]) == "--") {
    argument = argv[2];
  }
  if (!argument || argument->empty() || (argc == 2 && argument->starts_with('-'))) {
    std::fputs("usage: krt-extract-text [--] FILE\n", stderr);
    return status(ExitCode::usage);
  }
  const std::filesystem::path document(*argument);
  const std::optional<DocumentType> type = krt::text_extraction::document_type_of(document);
  if (!type) {
    return status(ExitCode::unknown_type);
  }

  if (auto confined = krt::text_extraction::confine_process(); !confined) {
    std::fprintf(stderr, "krt-extract-text: cannot confine itself: %s\n", confined.error().c_str());
    return status(ExitCode::not_confined);
  }

  // Without O_NONBLOCK a FIFO would hold the open until someone writes to it. O_NOATIME: the
  // shelf takes the access time for when the reader last opened the document, and reading it
  // for the index is no opening. Only the file's owner may ask for that.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(document.c_str(), kFlags | O_NOATIME);
  if (fd < 0 && errno == EPERM) {
    fd = ::open(document.c_str(), kFlags);
  }
  if (fd < 0) {
    return status(ExitCode::unreadable);
  }
  struct stat file {};
  if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    return status(ExitCode::unreadable);
  }
  if (file.st_size > krt::text_extraction::kMaxDocumentBytes) {
    return status(ExitCode::too_large);
  }

  TextSink sink(krt::text_extraction::kMaxTextBytes, STDOUT_FILENO);
  const ExitCode result = read_document(fd, static_cast<std::size_t>(file.st_size), *type, sink);
  if (!sink.flush()) {
    return status(ExitCode::output_failed);
  }
  return status(result);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    return status(ExitCode::out_of_memory);
  }
}
