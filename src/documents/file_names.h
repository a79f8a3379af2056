#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// Names of stored documents and downloads. Every name that comes from the server or the web
// passes `safe_file_name` before it touches the disk.
namespace krt::documents {

// The most characters (Unicode scalar values) a safe file name has.
inline constexpr std::size_t kSafeNameBudget = 120;

// The most bytes a safe file name has: what common Linux file systems accept as one name.
inline constexpr std::size_t kSafeNameMaxBytes = 255;

// The name used when nothing usable is left of a file name.
inline constexpr std::string_view kFallbackName = "document";

// The longest document or version id, in bytes.
inline constexpr std::size_t kMaxIdLength = 64;

// The extensions that mark a file as a document the program opens, lower case, compared
// without regard to ASCII letter case.
inline constexpr std::array<std::string_view, 50> kDocumentExtensions = {
    // documents and word processing
    "pdf", "doc", "docx", "dot", "dotx", "rtf",
    // spreadsheets
    "xls", "xlsx", "xlsb", "xlt", "xltx", "csv",
    // presentations
    "ppt", "pptx", "pps", "ppsx", "pot", "potx",
    // diagrams
    "vsd", "vsdx",
    // open document formats
    "odt", "ott", "ods", "ots", "odp", "otp", "odg",
    // other office suites
    "pages", "numbers", "key",
    // text and mail
    "txt", "md", "eml", "msg",
    // images
    "png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp", "heic",
    // video
    "mp4", "mov", "m4v", "avi", "mkv",
    // audio
    "mp3", "wav"};

// Device names that other systems refuse as file stems, compared without regard to ASCII
// letter case. Files copied from the cache to such systems must keep working, so these stems
// are never produced.
inline constexpr std::array<std::string_view, 22> kReservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Whether `text` is 1 to 64 bytes of ASCII letters, digits, "-" and "_". Such an id can be
// used as a directory name as it is: it holds neither "/" nor ".".
bool is_valid_id(std::string_view text);

// Turns a file name from the server or the web into a name that is safe on disk: only the last
// path component, no characters that other systems refuse, no characters that show as nothing
// (base::is_invisible_formatting: bidirectional controls, zero width spaces and joiners, ...),
// no leading dots or white space, no trailing dots or spaces, no reserved device stem, at most
// 120 characters and 255 bytes, the extension kept whole where it leaves room for a stem. Never
// empty. Bytes that are not UTF-8 are taken as U+FFFD.
std::string safe_file_name(std::string_view name);

// `safe_name` (a result of `safe_file_name`) with " (n)" before its extension (the text from
// its last "." on, unless that "." comes first), for a name that is taken already. The stem
// gives way so that the result, too, has at most kSafeNameMaxBytes bytes.
std::string numbered_file_name(std::string_view safe_name, unsigned long long n);

// Whether the safe form of `name` ends in one of the document extensions.
bool is_document_name(std::string_view name);

}  // namespace krt::documents
