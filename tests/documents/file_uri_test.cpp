#include "documents/file_uri.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace krt::documents {
namespace {

TEST(FileUri, PercentEncodesEverythingButUnreservedCharactersAndSlashes) {
  struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"/tmp/report.pdf", "file:///tmp/report.pdf"},
      {"/tmp/a b/M\xC3\xA4rz.pdf", "file:///tmp/a%20b/M%C3%A4rz.pdf"},
      {"/tmp/#1?x=%41.pdf", "file:///tmp/%231%3Fx%3D%2541.pdf"},
      {"/tmp/a+b;c,d'e(f).pdf", "file:///tmp/a%2Bb%3Bc%2Cd%27e%28f%29.pdf"},
      {"/tmp/~user_-.pdf", "file:///tmp/~user_-.pdf"},
      {"/tmp/\xFF\x01.pdf", "file:///tmp/%FF%01.pdf"},
      {"/tmp/back\\slash.pdf", "file:///tmp/back%5Cslash.pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_uri(c.path), c.expected) << c.path;
  }
}

TEST(FileUri, RelativePathsAreTakenFromTheWorkingDirectory) {
  char buffer[4096];
  ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
  const std::string cwd = buffer;
  // The right side passes an absolute path, so the two agree when the relative one is resolved
  // against the same directory.
  EXPECT_EQ(file_uri("doc.pdf"), file_uri(std::filesystem::path(cwd) / "doc.pdf"));
}

// Decoding is one pass: "%2541" yields "%41" and is not decoded again. In "%%41" the first percent
// sign has no hex pair after it and stays, then "%41" becomes "A".
TEST(PercentDecode, DecodesPairsOfHexDigitsAndKeepsEverythingElse) {
  struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"Bericht%20M%C3%A4rz.pdf", "Bericht M\xC3\xA4rz.pdf"},
      {"a+b.pdf", "a+b.pdf"},
      {"%e2%82%ac", "\xE2\x82\xAC"},
      {"%FF.pdf", "\xFF.pdf"},
      {"100%.pdf", "100%.pdf"},
      {"%4", "%4"},
      {"%", "%"},
      {"%G1%1G", "%G1%1G"},
      {"%%41", "%A"},
      {"%2541", "%41"},
      {"%00", std::string(1, '\0')},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace krt::documents
