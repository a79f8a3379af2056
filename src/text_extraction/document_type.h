#pragma once

#include <filesystem>
#include <optional>

// The kinds of document the extractor reads, known by the file name's extension alone (case
// does not matter); the content is never sniffed to find another type.
namespace krt::text_extraction {

enum class DocumentType {
  pdf,            // .pdf
  plain_text,     // .txt, .text, .md, .markdown, .csv, .tsv
  mail,           // .eml
  open_document,  // .odt, .ods, .odp
  word,           // .docx
  spreadsheet,    // .xlsx
  presentation    // .pptx
};

// The type that the name of `document` says, nothing for a name of another or of no type.
std::optional<DocumentType> document_type_of(const std::filesystem::path& document);

}  // namespace krt::text_extraction
