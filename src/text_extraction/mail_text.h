#pragma once

#include <string_view>

#include "text_extraction/text_sink.h"

// The text of an Internet message (.eml: RFC 5322 with MIME), read by a small parser of its
// own that never fails: what it cannot make sense of it leaves out.
namespace krt::text_extraction {

// Appends to `sink` the message's "Subject:" and "From:" lines (encoded words of RFC 2047
// decoded), an empty line, and the text of its text/plain parts, each decoded from
// quoted-printable or Base64 and converted from its charset to UTF-8, separated by empty
// lines; line ends become "\n". Parts that are attachments (Content-Disposition: attachment),
// and parts of other types, are left out; of a multipart/alternative only the first part
// with text counts. An attached message (message/rfc822) adds its own Subject, From and text
// the same way. Damaged Base64 gives what its whole groups of characters say, characters out
// of its alphabet skipped. Parts nest at most 16 deep and at most 1000 parts are read; deeper
// and further parts are left out.
void mail_text(std::string_view message, TextSink& sink);

}  // namespace krt::text_extraction
