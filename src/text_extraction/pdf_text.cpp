/*
 * Extracts PDF text page by page through poppler and hands it to the sink, which enforces the size
 * limit. A failed open is sorted into encrypted or damaged; once the document is open, a page that
 * cannot be loaded is skipped and the rest are still read.
 */
#include "text_extraction/pdf_text.h"

#include <poppler.h>
#include <unistd.h>

namespace krt::text_extraction {

ExitCode pdf_text(int fd, TextSink& sink) {
  // Poppler takes the descriptor it is given and closes it with the document.
  const int own = ::dup(fd);
  if (own < 0) {
    return ExitCode::unreadable;
  }
  GError* error = nullptr;
  PopplerDocument* document = poppler_document_new_from_fd(own, nullptr, &error);
  if (document == nullptr) {
    // The error is examined before g_error_free releases it; a null error counts as damaged.
    const bool encrypted = error != nullptr && error->domain == POPPLER_ERROR &&
                           error->code == POPPLER_ERROR_ENCRYPTED;
    if (error != nullptr) {
      g_error_free(error);
    }
    return encrypted ? ExitCode::encrypted : ExitCode::damaged;
  }
  const int pages = poppler_document_get_n_pages(document);
  for (int index = 0; index < pages && !sink.full(); ++index) {
    PopplerPage* page = poppler_document_get_page(document, index);
    if (page == nullptr) {
      continue;
    }
    if (char* text = poppler_page_get_text(page)) {
      sink.append(text);
      g_free(text);
    }
    g_object_unref(page);
    sink.append("\f");
  }
  g_object_unref(document);
  return ExitCode::ok;
}

}  // namespace krt::text_extraction
