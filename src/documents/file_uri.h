#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Texts that go between the program and the desktop or the page.
namespace krt::documents {

// The file:// URI of a local path. Every byte other than ASCII letters, digits, "-", ".", "_",
// "~" and "/" is percent-encoded, so spaces, "#", "?", "%" and non-UTF-8 bytes all survive the
// trip to the desktop's opener. A relative path is taken relative to the working directory.
std::string file_uri(const std::filesystem::path& path);

// Replaces every "%" followed by two hexadecimal digits (either case) with the byte they
// spell; everything else, "+" and a "%" without two hexadecimal digits included, stays.
std::string percent_decode(std::string_view text);

}  // namespace krt::documents
