#include "documents/open_document.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "base/unicode.h"
#include "documents/document_paths.h"
#include "documents/document_shelf.h"
#include "documents/document_writer.h"
#include "documents/file_names.h"
#include "documents/file_uri.h"

namespace krt::documents {
namespace {

using base::equals_ignoring_ascii_case;

using shell::CommandCall;
using shell::CommandResult;

// Header names are compared without regard to letter case, as HTTP does.
const std::string* find_header(const CommandCall& call, std::string_view name) {
  if (const auto exact = call.headers.find(std::string(name)); exact != call.headers.end()) {
    return &exact->second;
  }
  for (const auto& [header, value] : call.headers) {
    if (equals_ignoring_ascii_case(header, name)) {
      return &value;
    }
  }
  return nullptr;
}

// A value is usable when it holds only horizontal tabs and visible ASCII: the file name has
// to arrive percent-encoded, never as raw UTF-8 or other bytes.
bool is_usable_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// Whether the page sent a JSON argument object instead of the file's bytes. The bridge marks
// such a body with its media type; arguments it has already parsed count as well.
bool is_json_call(const CommandCall& call) {
  if (!call.args.is_object() || !call.args.empty()) {
    return true;
  }
  const std::string* content_type = find_header(call, "content-type");
  if (content_type == nullptr) {
    return false;
  }
  std::string_view essence = *content_type;
  essence = essence.substr(0, essence.find(';'));
  essence = base::trim_white_space(essence);
  return equals_ignoring_ascii_case(essence, "application/json");
}

struct Request {
  std::string document_id;
  std::string version_id;
  std::string file_name;  // percent-decoded UTF-8
  std::string server;     // the calling page's origin: the server the document is of
};

std::expected<Request, std::string> read_request(const CommandCall& call) {
  if (is_json_call(call)) {
    return std::unexpected(std::string(kExpectedBytes));
  }
  std::string values[3];
  const std::string_view names[3] = {kDocumentHeader, kVersionHeader, kFileNameHeader};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string* value = find_header(call, names[i]);
    if (value == nullptr || !is_usable_header_value(*value)) {
      return std::unexpected(std::string(kMissingPrefix) + std::string(names[i]));
    }
    values[i] = *value;
  }
  Request request{std::move(values[0]), std::move(values[1]), percent_decode(values[2]),
                  call.origin};
  if (!base::is_valid_utf8(request.file_name)) {
    return std::unexpected(std::string(kInvalidFileName));
  }
  if (!is_valid_id(request.document_id) || !is_valid_id(request.version_id)) {
    return std::unexpected(std::string(kInvalidId));
  }
  if (!is_document_name(request.file_name)) {
    return std::unexpected(std::string(kNotADocument));
  }
  return request;
}

// Hands the stored file to the desktop's default application for its type, and puts it on
// the shelf as opened now.
CommandResult open_stored(shell::Shell& shell, const Request& request,
                          const std::filesystem::path& path, DocumentShelf* shelf) {
  mark_opened(path);
  // Stored is on the shelf, as a start would list it, whether an app opens it or not.
  if (shelf != nullptr) {
    shelf->note_opened(request.server, request.document_id, request.version_id, path);
  }
  if (auto opened = shell.open_with_default_handler(file_uri(path)); !opened) {
    return std::unexpected(std::string(kNoAppPrefix) + opened.error());
  }
  return base::OrderedJson(nullptr);
}

// Receives the body straight into the document's file, then opens it.
class DocumentSink final : public shell::BodySink {
 public:
  DocumentSink(shell::Shell& shell, Request request, std::filesystem::path path,
               DocumentWriter writer, std::shared_ptr<DocumentShelf> shelf)
      : m_shell(shell),
        m_request(std::move(request)),
        m_path(std::move(path)),
        m_writer(std::move(writer)),
        m_shelf(std::move(shelf)) {}

  std::expected<void, std::string> write(std::string_view bytes) override {
    return m_writer.write(bytes);
  }

  CommandResult finish() override {
    if (auto committed = m_writer.commit(); !committed) {
      return std::unexpected(std::move(committed.error()));
    }
    if (m_shelf) {
      m_shelf->stored(m_request.server, m_path.parent_path());
    }
    return open_stored(m_shell, m_request, m_path, m_shelf.get());
  }

 private:
  shell::Shell& m_shell;
  Request m_request;
  std::filesystem::path m_path;
  DocumentWriter m_writer;
  std::shared_ptr<DocumentShelf> m_shelf;
};

}  // namespace

shell::BodyStart start_open_document(shell::Shell& shell, const CommandCall& call,
                                     std::shared_ptr<DocumentShelf> shelf) {
  auto request = read_request(call);
  if (!request) {
    return CommandResult(std::unexpected(request.error()));
  }
  const auto directory = documents_dir(request->server);
  if (!directory) {
    return CommandResult(std::unexpected(directory.error()));
  }
  std::filesystem::path path =
      document_path(*directory, request->document_id, request->version_id, request->file_name);
  auto writer = DocumentWriter::begin(path);
  if (!writer) {
    return CommandResult(std::unexpected(std::move(writer.error())));
  }
  if (!*writer) {
    // Stored before: the file is not written again, only opened.
    return open_stored(shell, *request, path, shelf.get());
  }
  return std::make_unique<DocumentSink>(shell, std::move(*request), std::move(path),
                                        std::move(**writer), std::move(shelf));
}

CommandResult open_document(shell::Shell& shell, const CommandCall& call,
                            std::shared_ptr<DocumentShelf> shelf) {
  return shell::run_with_body(start_open_document(shell, call, std::move(shelf)), call.body);
}

shell::CommandSpec open_document_command(shell::Shell& shell,
                                         std::shared_ptr<DocumentShelf> shelf) {
  shell::CommandSpec spec;
  spec.name = "open_document";
  spec.body = shell::BodyKind::RawBytes;
  spec.execution = shell::Execution::Worker;
  spec.start_body = [&shell, shelf = std::move(shelf)](const CommandCall& call) {
    return start_open_document(shell, call, shelf);
  };
  // The server's page hands its documents over; the program's own pages open them from the
  // shelf.
  spec.callers = shell::Callers::ServerPages;
  return spec;
}

}  // namespace krt::documents
