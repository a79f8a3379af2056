/*
 * Checks the reader of update manifests: which bodies it refuses and with what message, and what
 * it yields for the two accepted forms. A flat manifest carries one url and signature itself and
 * is read as a PlatformEntry, while one with a `platforms` object is read as a PlatformMap, so the
 * tests look at which alternative the result holds. Refusals are compared by their text, which
 * makes the messages part of the checked behaviour. The last test builds nested bodies of nearly 1
 * MiB and reads them in a child process, where the growth in memory is measured.
 */
#include "updates/update_manifest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/child_memory.h"

namespace krt::updates {
namespace {

// A platform entry that is well formed, for manifests whose point lies elsewhere.
constexpr const char* kEntry = R"({"url": "https://dl.example/krt", "signature": "c2ln"})";

// Only the first `ENTRY` is replaced, and a text without one comes back unchanged. The 5 is the
// length of that word and must change with it.
std::string with_entry(const char* format) {
  std::string text(format);
  const auto at = text.find("ENTRY");
  return at == std::string::npos ? text : text.replace(at, 5, kEntry);
}

TEST(UpdateManifest, RefusesEveryBrokenRule) {
  // Several rows also fix which rule speaks first or what counts as present. `{"version":
  // "0.30.0"}` lacks both url and signature but is reported for the url, and a `version` of null
  // beside a `name` still counts as both given, since presence matters there and not the value.
  struct {
    std::string body;
    std::string expected;
  } cases[] = {
      // Not a JSON object.
      {"[]", "the manifest is not a JSON object"},
      {R"("0.30.0")", "the manifest is not a JSON object"},
      {"null", "the manifest is not a JSON object"},
      // Members given twice, in the manifest's own objects.
      {R"({"version": "0.30.0", "version": "0.31.0", "url": "https://a/", "signature": "s"})",
       R"("version" given twice)"},
      {R"({"version": "0.30.0", "url": "https://a/", "url": "https://a/", "signature": "s"})",
       R"("url" given twice)"},
      {R"({"version": "0.30.0", "other": 1, "other": 1, "url": "https://a/", "signature": "s"})",
       R"("other" given twice)"},
      {with_entry(R"({"version": "0.30.0", "platforms": {"linux-x86_64": ENTRY,
                     "linux-x86_64": {"url": "https://b/", "signature": "t"}}})"),
       R"(platform "linux-x86_64" given twice)"},
      {R"({"version": "0.30.0", "platforms": {"linux-x86_64":
            {"url": "https://a/", "signature": "s", "signature": "t"}}})",
       R"("signature" given twice in platform "linux-x86_64")"},
      // The version.
      {R"({"url": "https://a/", "signature": "s"})", R"(neither "version" nor "name")"},
      {R"({"version": "0.30.0", "name": "0.30.0", "url": "https://a/", "signature": "s"})",
       R"(both "version" and "name")"},
      {R"({"version": null, "name": "0.30.0", "url": "https://a/", "signature": "s"})",
       R"(both "version" and "name")"},
      {R"({"version": 30, "url": "https://a/", "signature": "s"})", R"("version" is not a string)"},
      {R"({"version": null, "url": "https://a/", "signature": "s"})",
       R"("version" is not a string)"},
      {R"({"name": ["0.30.0"], "url": "https://a/", "signature": "s"})",
       R"("name" is not a string)"},
      {R"({"version": "0.30", "url": "https://a/", "signature": "s"})",
       R"("version" is not a semantic version)"},
      {R"({"name": "V0.30.0", "url": "https://a/", "signature": "s"})",
       R"("name" is not a semantic version)"},
      {R"({"version": " 0.30.0", "url": "https://a/", "signature": "s"})",
       R"("version" is not a semantic version)"},
      // Notes and publication date.
      {R"({"version": "0.30.0", "notes": 5, "url": "https://a/", "signature": "s"})",
       R"("notes" is not a string or null)"},
      {R"({"version": "0.30.0", "pub_date": 5, "url": "https://a/", "signature": "s"})",
       R"("pub_date" is not a string or null)"},
      {R"({"version": "0.30.0", "pub_date": "2025-03-01", "url": "https://a/", "signature": "s"})",
       R"("pub_date" is not an RFC 3339 date-time)"},
      // Platforms and their entries, also the ones this installation never uses.
      {R"({"version": "0.30.0", "platforms": []})", R"("platforms" is not an object or null)"},
      {R"({"version": "0.30.0", "platforms": "linux-x86_64"})",
       R"("platforms" is not an object or null)"},
      {R"({"version": "0.30.0", "platforms": {"linux-x86_64": "https://a/"}})",
       R"(platform "linux-x86_64" is not an object)"},
      {with_entry(R"({"version": "0.30.0", "platforms": {"linux-x86_64": ENTRY,
                     "linux-x86_64-rpm": {"url": "https://a/krt.rpm"}}})"),
       R"(platform "linux-x86_64-rpm" has no "signature")"},
      {R"({"version": "0.30.0", "platforms": {"linux-x86_64-deb": {"signature": "s"}}})",
       R"(platform "linux-x86_64-deb" has no "url")"},
      {R"({"version": "0.30.0", "platforms": {"k": {"url": 5, "signature": "s"}}})",
       R"("url" of platform "k" is not a string)"},
      {R"({"version": "0.30.0", "platforms": {"k": {"url": null, "signature": "s"}}})",
       R"("url" of platform "k" is not a string)"},
      {R"({"version": "0.30.0", "platforms": {"k": {"url": "not a url", "signature": "s"}}})",
       R"("url" of platform "k" is not a URL)"},
      {R"({"version": "0.30.0", "platforms": {"k": {"url": "/krt.deb", "signature": "s"}}})",
       R"("url" of platform "k" is not a URL)"},
      {R"({"version": "0.30.0", "platforms": {"k": {"url": "https://a/", "signature": null}}})",
       R"("signature" of platform "k" is not a string)"},
      // The top-level url and signature, checked in both forms.
      {R"({"version": "0.30.0", "url": 5, "signature": "s"})", R"("url" is not a string or null)"},
      {with_entry(R"({"version": "0.30.0", "url": "https://", "platforms": {"k": ENTRY}})"),
       R"("url" is not a URL)"},
      {with_entry(R"({"version": "0.30.0", "signature": 1, "platforms": {"k": ENTRY}})"),
       R"("signature" is not a string or null)"},
      // The flat form needs both, url first.
      {R"({"version": "0.30.0", "signature": "s"})",
       R"(no "url" in a manifest without "platforms")"},
      {R"({"version": "0.30.0", "url": null, "signature": "s", "platforms": null})",
       R"(no "url" in a manifest without "platforms")"},
      {R"({"version": "0.30.0"})", R"(no "url" in a manifest without "platforms")"},
      {R"({"version": "0.30.0", "url": "https://a/"})",
       R"(no "signature" in a manifest without "platforms")"},
      {R"({"version": "0.30.0", "url": "https://a/", "signature": null})",
       R"(no "signature" in a manifest without "platforms")"},
  };
  for (const auto& c : cases) {
    const auto manifest = read_update_manifest(c.body);
    ASSERT_FALSE(manifest) << c.body;
    EXPECT_EQ(manifest.error(), c.expected) << c.body;
  }
}

TEST(UpdateManifest, RefusesABodyThatIsNotJson) {
  // An empty body, plain text, and a comma after the last member. Only the start of the message is
  // compared, so what follows it may differ from one syntax error to another.
  for (const char* body : {"", "version: 0.30.0", "{\"version\": \"0.30.0\",}"}) {
    const auto manifest = read_update_manifest(body);
    ASSERT_FALSE(manifest) << body;
    EXPECT_TRUE(manifest.error().starts_with("not a JSON document")) << manifest.error();
  }
}

TEST(UpdateManifest, ReadsTheFlatForm) {
  // Both leading `v` letters are dropped from the version, whereas a capital `V` is refused in the
  // table above. The URL comes back normalised, with scheme and host in lower case, the default
  // port 443 gone and the space as `%20`. The notes keep their surrounding blanks and newline, so
  // trimming them is left to whoever shows them.
  const auto manifest = read_update_manifest(
      R"({"version": "vv0.30.0-rc.1+b.2", "notes": "  Fixes.\n", "pub_date": "2025-03-01T12:00:00Z",
          "url": "HTTPS://Dl.Example:443/krt app.AppImage", "signature": "c2lnbmF0dXJl"})");
  // The message operand is evaluated only when the assertion fails, so error() is not called on a
  // manifest that was read.
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(to_string(manifest->version), "0.30.0-rc.1+b.2");
  EXPECT_EQ(manifest->notes, "  Fixes.\n");
  EXPECT_EQ(manifest->pub_date, "2025-03-01T12:00:00Z");
  // get_if gives null when the variant holds the platform map, so the check must stop the test
  // before `entry` is used.
  const auto* entry = std::get_if<PlatformEntry>(&manifest->entries);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->url, "https://dl.example/krt%20app.AppImage");
  EXPECT_EQ(entry->signature, "c2lnbmF0dXJl");
}

TEST(UpdateManifest, ReadsNameInPlaceOfVersion) {
  const auto manifest =
      read_update_manifest(R"({"name": "v1.4.0", "url": "https://a/", "signature": "s"})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(to_string(manifest->version), "1.4.0");
}

TEST(UpdateManifest, AcceptsNullForOptionalMembers) {
  // A null `platforms` counts as absent, so the url and signature of the manifest itself are used
  // and give a PlatformEntry.
  const auto manifest = read_update_manifest(
      R"({"version": "0.30.0", "notes": null, "pub_date": null, "platforms": null,
          "url": "https://a/", "signature": "s"})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->notes, std::nullopt);
  EXPECT_EQ(manifest->pub_date, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<PlatformEntry>(manifest->entries));
}

TEST(UpdateManifest, ReadsThePlatformMapAndIgnoresAValidTopLevelUrl) {
  // The null signature at the top is accepted here because each platform brings its own; in the
  // flat form the same null is refused. The top-level url does not show up in the result, though a
  // malformed one would still be refused, and the unknown `size` in an entry is passed over.
  const auto manifest = read_update_manifest(
      R"({"version": "0.30.0", "url": "https://unrelated.example/", "signature": null,
          "platforms": {
            "linux-x86_64": {"url": "https://dl.example/krt.AppImage", "signature": "YQ==",
                             "size": 12},
            "linux-x86_64-deb": {"url": "https://dl.example/krt.deb", "signature": "Yg=="}}})");
  ASSERT_TRUE(manifest) << manifest.error();
  const auto* platforms = std::get_if<PlatformMap>(&manifest->entries);
  ASSERT_NE(platforms, nullptr);
  ASSERT_EQ(platforms->size(), 2U);
  EXPECT_EQ(platforms->at("linux-x86_64").url, "https://dl.example/krt.AppImage");
  EXPECT_EQ(platforms->at("linux-x86_64").signature, "YQ==");
  EXPECT_EQ(platforms->at("linux-x86_64-deb").url, "https://dl.example/krt.deb");
}

TEST(UpdateManifest, IgnoresUnknownMembersAndWhatIsInsideThem) {
  // The name `k` given twice is accepted here, since the ban on repeated names covers the
  // manifest's own objects and not what lies inside an unknown member. A repeated unknown name at
  // the top level is refused.
  const auto manifest = read_update_manifest(
      R"({"version": "0.30.0", "url": "https://a/", "signature": "s",
          "extra": {"k": 1, "k": 2}, "more": [1, 2]})");
  EXPECT_TRUE(manifest) << manifest.error();
}

// A manifest of about 1 MiB (the most a check reads) whose arrays or objects nest `levels` deep,
// the manifest itself counted: beside the manifest's own members, or inside the entry of a
// platform. The innermost object fills the rest, with one member name given again and again or
// with names all different.
enum class Nesting { arrays_beside_the_members, objects_inside_a_platform_entry };

// Grows the text from both ends: `head` collects what opens, `tail` what closes, and the innermost
// object is filled between them until the size is nearly reached. `levels` must be greater than
// the number the head opens, or the result is deeper than asked.
std::string deep_manifest(std::size_t levels, Nesting nesting, bool repeated) {
  constexpr std::size_t kSize = std::size_t{1} << 20;
  const bool arrays = nesting == Nesting::arrays_beside_the_members;
  std::string head = arrays
                         ? R"({"version": "0.30.0", "url": "https://a/", "signature": "s", "x": )"
                         : R"({"version": "0.30.0", "platforms": {"linux-x86_64": )"
                           R"({"url": "https://a/", "signature": "s", "x": )";
  // For arrays that is only the manifest itself; for objects it is the manifest, `platforms` and
  // the entry.
  const std::size_t outer = arrays ? 1 : 3;  // the levels the head opens
  std::string tail = arrays ? "}" : "}}}";
  // The head and the innermost object count as levels too, so the loop adds only what lies
  // between. With 10 levels, arrays get 1 + 8 + 1 and objects 3 + 6 + 1.
  for (std::size_t level = outer + 1; level < levels; ++level) {
    head += arrays ? "[" : R"({"a": )";
    // Closers go in at the front, because the level opened last has to close first.
    tail.insert(0, arrays ? "]" : "}");
  }
  std::string inner = "{";
  // The 32 spare bytes hold the last member added and the closing brace, so the text stays below 1
  // MiB. At 100000 levels the nested objects take 7 bytes each, about 700,000 in all, which still
  // leaves room for members.
  for (std::size_t i = 0; head.size() + inner.size() + tail.size() + 32 < kSize; ++i) {
    inner += (i == 0 ? "" : ",");
    inner += repeated ? R"("k": 1)" : R"("k)" + std::to_string(i) + R"(": 1)";
  }
  return head + inner + "}" + tail;
}

TEST(UpdateManifest, DeepNestingIsRefusedInBoundedMemoryAndTheNextManifestIsRead) {
  // The limit on growth is about 48 times the size of the body, which is close to 1,048,576 bytes.
  constexpr std::size_t kMostGrowth = 50 * 1000 * 1000;
  constexpr std::size_t kAllowance = std::size_t{512} << 20;
  // Read after the nested body in the same child, to show that a refusal leaves nothing behind
  // that disturbs the next manifest.
  const std::string good = R"({"version": "0.30.0", "url": "https://a/", "signature": "s"})";
  const std::string read = "read; then the good one: read";
  const std::string refused =
      "arrays and objects nested deeper than 64 levels; then the good one: read";
  // Ten levels lie within the limit of 64 and must be read; 1000 and 100000 lie beyond it.
  // Repeated names make no difference to the verdict, because they sit inside the unknown member
  // `x`.
  struct {
    std::size_t levels;
    Nesting nesting;
    bool repeated;
    std::string expected;
  } cases[] = {
      {10, Nesting::arrays_beside_the_members, false, read},
      {10, Nesting::arrays_beside_the_members, true, read},
      {10, Nesting::objects_inside_a_platform_entry, false, read},
      {10, Nesting::objects_inside_a_platform_entry, true, read},
      {1000, Nesting::arrays_beside_the_members, false, refused},
      {1000, Nesting::arrays_beside_the_members, true, refused},
      {1000, Nesting::objects_inside_a_platform_entry, false, refused},
      {1000, Nesting::objects_inside_a_platform_entry, true, refused},
      {100000, Nesting::arrays_beside_the_members, false, refused},
      {100000, Nesting::arrays_beside_the_members, true, refused},
      {100000, Nesting::objects_inside_a_platform_entry, false, refused},
      {100000, Nesting::objects_inside_a_platform_entry, true, refused},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.levels) +
                             (c.nesting == Nesting::arrays_beside_the_members
                                  ? " levels of arrays beside the members"
                                  : " levels of objects inside a platform entry") +
                             (c.repeated ? ", a name repeated" : ", names all different");
    const std::string body = deep_manifest(c.levels, c.nesting, c.repeated);
    ASSERT_LE(body.size(), std::size_t{1} << 20) << name;
    const auto run = krt::testing::run_in_child(
        [&] {
          // Both verdicts are joined into one string, so a single comparison covers the nested
          // body and the good one after it.
          const auto first = read_update_manifest(body);
          const auto next = read_update_manifest(good);
          return (first ? std::string("read") : first.error()) +
                 "; then the good one: " + (next ? std::string("read") : next.error());
        },
        kAllowance);
    EXPECT_EQ(run.outcome, c.expected) << name;
    EXPECT_LT(run.peak_growth, kMostGrowth) << name;
  }
}

}  // namespace
}  // namespace krt::updates
