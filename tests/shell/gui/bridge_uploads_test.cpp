// The real shell under a display: pages hand raw bodies of every size and kind to a command
// through window.__KRT__.invoke, and broken or hostile part sequences are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "gui_support.h"
#include "shell/gtk_app_shell.h"
#include "shell/shell_resources.h"
#include "support/temp_dir.h"

namespace krt::shell {
namespace {

using krt::testing::TempDir;
using krt::testing::write_test_file;

// FNV-1a over the bytes; the page computes the same over what it sent.
std::uint32_t fnv1a(std::uint32_t hash, std::string_view bytes) {
  for (const char c : bytes) {
    // The cast keeps bytes from 128 up positive; a signed char would set the upper 24 bits before
    // the xor. The product wraps modulo 2^32, which the page gets from Math.imul and >>> 0, so
    // both sides reach the same number.
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return hash;
}

// What the test command saw, across all its calls.
struct Observed {
  // Counts each call that reaches start_body, refused ones too. The counters are atomic because
  // the command runs on a worker while the test thread reads them.
  std::atomic<int> starts = 0;
  std::atomic<int> finished = 0;
  // Sinks destroyed without finish(), whether a write failed or the upload was dropped.
  std::atomic<int> abandoned = 0;
};

// Sums up the body; "x-fail-after: N" makes the write that passes N bytes fail.
class CountingSink final : public BodySink {
 public:
  CountingSink(Observed& observed, std::optional<std::size_t> fail_after)
      : m_observed(observed), m_fail_after(fail_after) {}
  // The bridge gives no other sign that it dropped a body: a sink that dies before finish() is how
  // the tests see it.
  ~CountingSink() override {
    if (!m_finished) {
      ++m_observed.abandoned;
    }
  }
  // A copy would run the destructor as well and count one upload as abandoned twice.
  CountingSink(const CountingSink&) = delete;
  CountingSink& operator=(const CountingSink&) = delete;

  // Takes the body in pieces of any length: size and hash carry over from call to call, so the
  // result doesn't depend on where the body was cut.
  std::expected<void, std::string> write(std::string_view bytes) override {
    m_size += bytes.size();
    // Reaching the limit exactly still passes. With a limit of 2 MiB and writes of 1 MiB, the
    // first two succeed and the third, at 3 MiB, fails.
    if (m_fail_after && m_size > *m_fail_after) {
      return std::unexpected("No space left on device (os error 28)");
    }
    m_hash = fnv1a(m_hash, bytes);
    return {};
  }

  CommandResult finish() override {
    // Must be set before the sink is destroyed, or a complete body would count as abandoned too.
    m_finished = true;
    ++m_observed.finished;
    return base::OrderedJson{{"size", m_size}, {"hash", m_hash}};
  }

 private:
  // Not owned: it must outlive each sink, since even the destructor writes to it.
  Observed& m_observed;
  std::optional<std::size_t> m_fail_after;
  std::size_t m_size = 0;
  // The same start value as in the page's fnv1a, so an empty body, which adds no bytes, still
  // compares equal.
  std::uint32_t m_hash = 2166136261u;
  bool m_finished = false;
};

// The command keeps a reference to `observed`, which has to live as long as the command can be
// called.
CommandSpec counting_command(Observed& observed) {
  CommandSpec spec;
  spec.name = "take_bytes";
  spec.body = BodyKind::RawBytes;
  spec.execution = Execution::Worker;
  spec.start_body = [&observed](const CommandCall& call) -> BodyStart {
    // Counted before the refusal below, so a refused call shows up in starts but in neither
    // finished nor abandoned.
    ++observed.starts;
    if (call.headers.contains("x-refuse")) {
      // Answering with a result in place of a sink ends the call here, before a CountingSink
      // exists.
      return CommandResult(std::unexpected("refused before the body"));
    }
    std::optional<std::size_t> fail_after;
    if (const auto limit = call.headers.find("x-fail-after"); limit != call.headers.end()) {
      fail_after = std::stoul(limit->second);
    }
    // Without the x-fail-after header the limit stays empty and the sink takes a body of any size.
    return std::make_unique<CountingSink>(observed, fail_after);
  };
  return spec;
}

// Each case reports "<name> <answer or error as JSON> <expected hash>".
constexpr std::string_view kBodiesPage = R"(<!doctype html><script>
const report = (text) => fetch('/report', {method: 'POST', body: text});
function fnv1a(bytes) {
  let hash = 2166136261;
  for (const byte of bytes) hash = Math.imul(hash ^ byte, 16777619) >>> 0;
  return hash;
}
function pattern(size, seed) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; ++i) bytes[i] = (i * 7 + seed + (i >> 20)) & 255;
  return bytes;
}
async function run(name, body, expected, headers = {}) {
  let answer;
  try {
    answer = {ok: await window.__KRT__.invoke('take_bytes', body, headers)};
  } catch (error) {
    answer = {error: String(error)};
  }
  await report(name + ' ' + JSON.stringify(answer) + ' ' + fnv1a(expected));
}
(async () => {
  const MiB = 1 << 20;
  const large = pattern(3 * MiB + 3, 1);
  await run('array-buffer', large.buffer, large);
  await run('exactly-one-part', pattern(MiB, 2).buffer, pattern(MiB, 2));
  const backing = pattern(5 * MiB, 3);
  const view = backing.subarray(1000, 1000 + 2 * MiB + 17);
  await run('typed-array-view', view, view);
  const blobBytes = pattern(2 * MiB + 5, 4);
  await run('blob', new Blob([blobBytes]), blobBytes);
  await run('small', pattern(10, 5), pattern(10, 5));
  await run('empty', new ArrayBuffer(0), new Uint8Array(0));
  await run('refused', pattern(5 * MiB, 6), new Uint8Array(0), {'x-refuse': '1'});
  await run('failing', pattern(5 * MiB, 7), new Uint8Array(0), {'x-fail-after': String(2 * MiB)});
  await report('done');
})();
</script>)";

// Parts sent by hand, as a page script could, out of the expected order.
constexpr std::string_view kHostilePartsPage = R"(<!doctype html><script>
const report = (text) => fetch('/report', {method: 'POST', body: text});
async function part(upload, body) {
  const response = await fetch('krtipc://bridge/take_bytes', {method: 'POST', body,
      headers: {'x-krt-bridge': '1', 'content-type': 'application/octet-stream',
                'x-krt-upload': upload}});
  return response.status + ' ' + await response.text();
}
(async () => {
  const kiB = new Uint8Array(1024);
  await report('unknown ' + await part('never-begun 1024 4096', kiB));
  await report('first ' + await part('skipping 0 4096', kiB));
  await report('skipped ' + await part('skipping 2048 4096', kiB));
  await report('after-skip ' + await part('skipping 1024 4096', kiB));
  await report('malformed ' + await part('bad id! 0 4096', kiB));
  await report('past-end ' + await part('x 4096 4096', kiB));
  await report('longer ' + await part('longer 0 512', kiB));
  await report('abandoned ' + await part('left-behind 0 4096', kiB));
  await report('done');
})();
</script>)";

// A JSON command that answers the length of its "text" argument.
CommandSpec measuring_command(std::atomic<int>& calls) {
  CommandSpec spec;
  spec.name = "measure_text";
  spec.string_args = {"text"};
  spec.handler = [&calls](const CommandCall& call) -> CommandResult {
    // Counts only calls whose arguments passed the bridge's own checks, so the test can tell a
    // refusal by the bridge from an answer by the handler.
    ++calls;
    // The size is in bytes; the page sends only ASCII letters, so it equals the length in
    // JavaScript.
    return base::OrderedJson(call.args["text"].get<std::string>().size());
  };
  return spec;
}

// JSON arguments around the limits of size and nesting. Pages cannot stream a request body here,
// so every call announces its length.
constexpr std::string_view kArgumentsPage = R"(<!doctype html><script>
const report = (text) => fetch('/report', {method: 'POST', body: text});
async function run(name, call) {
  let answer;
  try {
    answer = {ok: await call()};
  } catch (error) {
    answer = {error: String(error)};
  }
  await report(name + ' ' + JSON.stringify(answer));
}
const measure = (size) => () => window.__KRT__.invoke('measure_text', {text: 'a'.repeat(size)});
// Arguments nested `levels` deep, the arguments object counted.
const nested = (levels) => () => {
  let deep = 1;
  for (let level = 1; level < levels; ++level) deep = [deep];
  return window.__KRT__.invoke('measure_text', {text: 'abc', deep});
};
(async () => {
  const MiB = 1 << 20;
  await run('within', measure(MiB - 64));
  await run('over', measure(MiB));
  await run('far-over', measure(64 * MiB));
  await run('nested-64', nested(64));
  await run('nested-65', nested(65));
  await run('after', measure(5));
  await report('done');
})();
</script>)";

// Each test gets a fresh shell, page server and counters, so the expected counts belong to one
// page alone.
class BridgeUploads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { register_shell_resources(); }

  void SetUp() override {
    write_test_file(m_pages / "bodies.html", kBodiesPage);
    write_test_file(m_pages / "hostile.html", kHostilePartsPage);
    write_test_file(m_pages / "arguments.html", kArgumentsPage);
    ShellConfig config = test_shell_config(m_data.path());
    // Short enough for a test to wait out, yet long enough that the upload left behind is still
    // open when the page reports "done" right after it.
    config.upload_idle_limit = std::chrono::milliseconds(1500);
    auto created = create_test_shell(std::move(config));
    ASSERT_TRUE(created.has_value()) << created.error();
    m_shell = std::move(*created);
    m_shell->add_command(counting_command(m_observed));
    m_shell->add_command(measuring_command(m_measured));
    Grant grant;
    grant.identifier = "client-a";
    // The origin holds the port the server chose at start, so the grant can only be built at run
    // time. The window label must match the one run_page gives its window.
    grant.remote_patterns = {m_server.origin + "/*"};
    grant.windows = {"main"};
    grant.permissions = {"allow-take-bytes", "allow-measure-text"};
    ASSERT_TRUE(m_shell->add_grant(grant).has_value());
  }

  // The reports of a page, once it said "done", by case name.
  std::map<std::string, std::string> run_page(const std::string& page) {
    WindowOptions options;
    options.label = "main";
    options.title = "KRT";
    options.url = m_server.origin + "/" + page;
    // EXPECT and not ASSERT, because a fatal assertion can't return from a function that has a
    // result.
    EXPECT_TRUE(m_shell->create_window(std::move(options)).has_value());
    EXPECT_TRUE(spin_until([&] { return has_report(m_server, "done"); }, std::chrono::seconds(60)));
    std::map<std::string, std::string> reports;
    for (const std::string& line : m_server.reports()) {
      // Splits at the first space only, since the answer may hold more: "skipped 422 "the parts
      // of..."" is stored under "skipped". The line "done" has no space and is left out.
      const auto space = line.find(' ');
      if (space != std::string::npos) {
        reports[line.substr(0, space)] = line.substr(space + 1);
      }
    }
    return reports;
  }

  // The order matters: the server needs the pages' directory when it is built, and the shell,
  // declared last, is destroyed first, before the counters its commands refer to.
  TempDir m_pages, m_data;
  PageServer m_server{m_pages.path()};
  Observed m_observed;
  std::atomic<int> m_measured = 0;
  std::unique_ptr<AppShell> m_shell;
};

TEST_F(BridgeUploads, BodiesOfEveryKindArriveWholeAndFailuresStopTheUpload) {
  const auto reports = run_page("bodies.html");
  // The sizes are those of what the page passed. For the view that is 2 MiB + 17 and not the 5 MiB
  // of its backing buffer, so sending the whole buffer would be noticed.
  struct {
    std::string name;
    std::size_t size;
  } whole[] = {
      {"array-buffer", (3u << 20) + 3},
      {"exactly-one-part", 1u << 20},
      {"typed-array-view", (2u << 20) + 17},
      {"blob", (2u << 20) + 5},
      {"small", 10},
      {"empty", 0},
  };
  for (const auto& expected : whole) {
    SCOPED_TRACE(expected.name);
    ASSERT_TRUE(reports.contains(expected.name));
    const std::string& line = reports.at(expected.name);
    // The hash follows the last space; searching from the end keeps spaces inside the JSON answer
    // out of the split.
    const auto space = line.rfind(' ');
    const base::OrderedJson answer = base::OrderedJson::parse(line.substr(0, space));
    ASSERT_TRUE(answer.contains("ok")) << line;
    EXPECT_EQ(answer["ok"]["size"], expected.size);
    EXPECT_EQ(answer["ok"]["hash"].get<std::uint32_t>(), std::stoul(line.substr(space + 1)));
  }
  // Only the beginning is compared, because the line goes on with the hash of the expected bytes.
  EXPECT_TRUE(reports.at("refused").starts_with(R"({"error":"refused before the body"})"))
      << reports.at("refused");
  EXPECT_TRUE(reports.at("failing").starts_with(
      R"json({"error":"No space left on device (os error 28)"})json"))
      << reports.at("failing");
  // Six bodies finished; the refused one never got a sink, the failing one was dropped.
  EXPECT_EQ(m_observed.starts, 8);
  EXPECT_EQ(m_observed.finished, 6);
  EXPECT_EQ(m_observed.abandoned, 1);
}

TEST_F(BridgeUploads, PartsOutOfTurnAreRefusedAndAbandonedBodiesAreDropped) {
  const auto reports = run_page("hostile.html");
  // The header reads id, offset, total. "skipping" has 1024 bytes when a part at 2048 arrives,
  // which ends the upload; the part at 1024, right a moment before, then finds no upload.
  // "past-end" starts at 4096 of 4096, and "longer" brings 1024 bytes for an announced 512.
  const std::map<std::string, std::string> expected = {
      {"unknown", R"(422 "unknown upload never-begun")"},
      {"first", "202 null"},
      {"skipped", R"(422 "the parts of upload skipping came out of order")"},
      {"after-skip", R"(422 "unknown upload skipping")"},
      {"malformed", R"(422 "invalid x-krt-upload header")"},
      {"past-end", R"(422 "invalid x-krt-upload header")"},
      {"longer", R"(422 "the body is longer than announced")"},
      {"abandoned", "202 null"},
  };
  for (const auto& [name, answer] : expected) {
    // A missing report becomes "(none)" and fails as a plain mismatch, where at() would throw and
    // hide the remaining cases.
    EXPECT_EQ(reports.contains(name) ? reports.at(name) : "(none)", answer) << name;
  }
  // "skipping" and "longer" were dropped at once, "left-behind" after the idle limit.
  EXPECT_EQ(m_observed.abandoned, 2);
  // The idle limit is 1.5 seconds, so the drop comes well within the 10 allowed; the main loop
  // keeps running meanwhile.
  EXPECT_TRUE(spin_until([&] { return m_observed.abandoned == 3; }, std::chrono::seconds(10)));
  EXPECT_EQ(m_observed.finished, 0);
}

TEST_F(BridgeUploads, ArgumentsPastTheLimitsAreRefusedAndTheNextCallWorks) {
  const auto reports = run_page("arguments.html");
  const std::string refused =
      R"({"error":"the arguments of command measure_text are larger than 1 MiB"})";
  // {"text":""} adds 11 bytes to the text: MiB - 64 letters stay 53 bytes below 1 MiB, while MiB
  // letters pass it. For nested(64) the loop wraps 63 arrays, and the arguments object makes 64;
  // the answer 3 is the length of "abc".
  const std::map<std::string, std::string> expected = {
      {"within", std::string(R"({"ok":)") + std::to_string((1u << 20) - 64) + "}"},
      {"over", refused},
      {"far-over", refused},
      {"nested-64", R"({"ok":3})"},
      {"nested-65", R"({"error":"the arguments of command measure_text are not a JSON object"})"},
      {"after", R"({"ok":5})"},
  };
  for (const auto& [name, answer] : expected) {
    EXPECT_EQ(reports.contains(name) ? reports.at(name) : "(none)", answer) << name;
  }
  // "within", "nested-64" and "after" reached the handler; the three refused calls never did.
  EXPECT_EQ(m_measured, 3);
}

}  // namespace
}  // namespace krt::shell
