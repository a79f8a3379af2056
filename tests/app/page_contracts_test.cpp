#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/failure_page_address.h"
#include "documents/document_shelf.h"
#include "server/certificate_trust.h"
#include "server/server_address.h"

// The built-in pages compare what the program answers and names against tables of their own,
// each declared once at the top of the page's script. These tests hold each table to the
// program's list, from the pages' sources as they are built in.
namespace krt::app {
namespace {

std::string page_source(const std::string& path) {
  std::ifstream file(std::string(KRT_SOURCE_DIR) + "/" + path);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_FALSE(text.str().empty()) << path;
  return text.str();
}

// The body of `const NAME = {...};` or `[...]` in `source`.
std::string declaration(const std::string& source, const std::string& name) {
  std::smatch found;
  const std::regex pattern("const " + name + " = ([\\{\\[][^;]*[\\}\\]]);");
  EXPECT_TRUE(std::regex_search(source, found, pattern)) << name << " is not declared";
  return found.size() > 1 ? found[1].str() : std::string();
}

// The keys of a table declared as an object literal of strings: names or quoted strings before
// a colon and a quoted value.
std::set<std::string> keys_of(const std::string& object) {
  std::set<std::string> keys;
  const std::regex key(R"((?:^|[{,])\s*(?:'([^']*)'|([A-Za-z][A-Za-z0-9]*))\s*:\s*["'])");
  for (auto it = std::sregex_iterator(object.begin(), object.end(), key);
       it != std::sregex_iterator(); ++it) {
    keys.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  }
  return keys;
}

// The quoted strings of a table's values.
std::set<std::string> values_of(const std::string& object) {
  std::set<std::string> values;
  const std::regex value(R"(:\s*'([^']*)')");
  for (auto it = std::sregex_iterator(object.begin(), object.end(), value);
       it != std::sregex_iterator(); ++it) {
    values.insert((*it)[1].str());
  }
  return values;
}

TEST(PageContracts, TheSetupPageKnowsTheErrorsOfSetServer) {
  const std::string table = declaration(page_source("setup/setup.js"), "SERVER_ERRORS");
  EXPECT_EQ(keys_of(table), (std::set<std::string>{std::string(server::kInvalidAddress),
                                                   std::string(server::kInsecureAddress)}));
}

TEST(PageContracts, TheFailurePageKnowsEveryVerdictAndEveryKindOfFailure) {
  const std::string source = page_source("failure_page/failure.js");
  std::set<std::string> verdicts;
  for (const auto verdict :
       {server::CertificateVerdict::kUnknownIssuer, server::CertificateVerdict::kChanged,
        server::CertificateVerdict::kNotPrivate, server::CertificateVerdict::kWrongHost,
        server::CertificateVerdict::kExpired, server::CertificateVerdict::kNotYetValid,
        server::CertificateVerdict::kRevoked, server::CertificateVerdict::kInsecure,
        server::CertificateVerdict::kOther}) {
    verdicts.insert(std::string(server::verdict_name(verdict)));
  }
  const std::string table = declaration(source, "CERTIFICATE_VERDICTS");
  EXPECT_EQ(keys_of(table), verdicts);
  // Each verdict is shown with texts the page has, in every language: a title and a lead.
  const std::set<std::string> shown = values_of(table);
  EXPECT_TRUE(std::ranges::includes(verdicts, shown));
  for (const std::string texts : {"certificateTitles", "certificateLeads"}) {
    // The table ends with the first brace that closes a line.
    const std::regex block(texts + R"(: (\{[\s\S]*?\n\s*\}))");
    int languages = 0;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), block);
         it != std::sregex_iterator(); ++it, ++languages) {
      EXPECT_EQ(keys_of((*it)[1].str()), shown) << texts;
    }
    EXPECT_EQ(languages, 2) << texts;
  }

  std::set<std::string> kinds;
  for (const auto kind :
       {shell::PageFailure::kNotLoaded, shell::PageFailure::kNothingToShow,
        shell::PageFailure::kWebProcessEnded, shell::PageFailure::kWebProcessKeepsEnding}) {
    kinds.insert(std::string(failure_kind_name(kind)));
  }
  EXPECT_EQ(values_of(declaration(source, "KIND")), kinds);
}

TEST(PageContracts, TheShelfKnowsTheErrorOfADocumentThatIsGone) {
  const std::string source = page_source("shelf/shelf.js");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(source, found, std::regex("const NO_SUCH_DOCUMENT = '([^']*)';")));
  EXPECT_EQ(found[1].str(), documents::kNoSuchDocument);
}

}  // namespace
}  // namespace krt::app
