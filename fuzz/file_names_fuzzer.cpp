// Making file names from the server or the web safe on disk, and recognising documents. The
// checks are the promises of the safe form: never empty, UTF-8, at most 255 bytes, no character
// that a common file system refuses, no character that shows as nothing (those that change the
// display order among them), no leading dot or space, no trailing dot or space, no reserved
// device stem. A numbered form of a taken name keeps the same promises.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "documents/file_names.h"
#include "fuzz_support.h"

namespace {

using krt::fuzz::fail;

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// Whether `c` shows as nothing, by ICU's own data rather than the program's list: a format
// character (Cf, which holds the bidirectional controls) or a line or paragraph separator. An
// ICU of a later Unicode version than the list's may know more; the fuzzer then names them.
bool is_invisible(UChar32 c) {
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

void check_safe_name(const std::string& name) {
  if (name.empty()) {
    fail("an empty safe name");
  }
  if (!krt::base::is_valid_utf8(name)) {
    fail("a safe name that is not UTF-8: " + name);
  }
  if (name.size() > krt::documents::kSafeNameMaxBytes) {
    fail("a safe name of more than 255 bytes: " + name);
  }
  if (name.front() == '.' || name == "." || name == "..") {
    fail("a safe name that starts with a dot: " + name);
  }
  if (name.front() == ' ') {
    fail("a safe name that starts with a space: " + name);
  }
  if (name.back() == '.' || name.back() == ' ') {
    fail("a safe name that ends in a dot or a space: " + name);
  }
  for (std::int32_t offset = 0; offset < static_cast<std::int32_t>(name.size());) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(name.data()), offset,
            static_cast<std::int32_t>(name.size()), c);
    if (is_invisible(c)) {
      fail("a safe name with a character that shows as nothing: " + name);
    }
  }
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || is_control(byte) || c == '"' || c == '*' || c == ':' || c == '<' ||
        c == '>' || c == '?' || c == '|') {
      fail("a safe name with a refused character: " + name);
    }
  }
  // The C1 control characters U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    const auto second = static_cast<unsigned char>(name[i + 1]);
    if (static_cast<unsigned char>(name[i]) == 0xC2 && second >= 0x80 && second <= 0x9F) {
      fail("a safe name with a C1 control character: " + name);
    }
  }
  // Other systems refuse a device name as the stem, whatever the extension.
  const std::string_view stem = std::string_view(name).substr(0, name.rfind('.'));
  for (const std::string_view reserved : krt::documents::kReservedNames) {
    if (equals_ignoring_ascii_case(stem, reserved)) {
      fail("a safe name with a reserved stem: " + name);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = krt::fuzz::as_text(data, size);
  const std::string safe = krt::documents::safe_file_name(text);
  check_safe_name(safe);
  // The first byte picks the number, so small and very long numbers both occur.
  const unsigned long long n = size == 0 ? 1 : 1ULL << (data[0] % 64);
  check_safe_name(krt::documents::numbered_file_name(safe, n));
  (void)krt::documents::is_document_name(text);
  if (krt::documents::is_valid_id(text) && text.find_first_of("/.") != std::string_view::npos) {
    fail("a valid id that holds \"/\" or \".\"");
  }
  return 0;
}
