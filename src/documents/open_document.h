#pragma once

#include <memory>
#include <string_view>

#include "shell/api/shell_api.h"

// The app command through which the server's pages hand a document over to be opened with
// the desktop's default application.
namespace krt::documents {

class DocumentShelf;

inline constexpr std::string_view kDocumentHeader = "x-krt-document";
inline constexpr std::string_view kVersionHeader = "x-krt-version";
inline constexpr std::string_view kFileNameHeader = "x-krt-file-name";

// The command's answers besides the ones passed on from the system and the opener.
inline constexpr std::string_view kExpectedBytes = "expected the file's bytes";
inline constexpr std::string_view kMissingPrefix = "missing ";
inline constexpr std::string_view kInvalidFileName = "invalid file name";
inline constexpr std::string_view kInvalidId = "invalid id";
inline constexpr std::string_view kNotADocument = "not-a-document";
inline constexpr std::string_view kNoAppPrefix = "no-app: ";

// Checks the call, stores its body once under documents/<id>/<version>/<safe name> of the
// calling page's server (document_paths.h) and asks the desktop to open the stored file. Answers
// JSON null, or the first failure in this order: a JSON call, a missing or unusable header
// (document, version, file name), a percent-decoded file name that is not UTF-8, an invalid id, a
// name without a document extension, the cache directory lookup, the store, the opener. Nothing
// touches the disk before the checks pass. `start_open_document` makes the checks and, when they
// pass, answers with a sink that writes the body straight into the document's file as it arrives;
// `open_document` runs the whole command over `call.body`. An opened document goes on `shelf`
// (none: no shelf).
shell::BodyStart start_open_document(shell::Shell& shell, const shell::CommandCall& call,
                                     std::shared_ptr<DocumentShelf> shelf = nullptr);
shell::CommandResult open_document(shell::Shell& shell, const shell::CommandCall& call,
                                   std::shared_ptr<DocumentShelf> shelf = nullptr);

// The command table entry: a raw body, streamed on a worker. `shell` must outlive the entry.
shell::CommandSpec open_document_command(shell::Shell& shell,
                                         std::shared_ptr<DocumentShelf> shelf = nullptr);

}  // namespace krt::documents
