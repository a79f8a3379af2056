/*
 * Runs the real update task against a local feed server and a shell that records its calls, then
 * compares what the user was shown, how long the task meant to wait, which paths were requested
 * and which bytes the program file holds. A test sets the server's routes and queues the user's
 * answer first, because both are consumed while the task runs. run_task() joins the task's thread,
 * so the recorded calls and waits can be read afterwards without locking. Hooks keyed by wait
 * number change the server between two checks. The last test goes through start_update_task
 * instead and learns of the task's end from the destruction of its settings.
 */
#include "updates/update_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "feed_server_test_base.h"
#include "installation_test_files.h"
#include "minisign_tool.h"
#include "refusing_port.h"
#include "server/server_address.h"
#include "support/recording_shell.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::updates {
namespace {

using namespace std::chrono_literals;
using krt::testing::dialog_call;
using krt::testing::RecordingShell;
using krt::testing::restart_call;
using krt::testing::ScopedEnv;
using krt::testing::ShellCall;
using krt::testing::TempDir;
using nlohmann::json;
using shell::DialogKind;
using test_support::read_bytes;
using Duration = std::chrono::steady_clock::duration;

constexpr std::string_view kFeedPath = "/api/desktop/update.json";
constexpr std::string_view kFilePath = "/KRT.AppImage";

const std::string kEnglishQuestion =
    "KRT 0.30.0 is available. Update now? KRT restarts afterwards.";
const std::string kGermanQuestion =
    "KRT 0.30.0 ist verf\u00FCgbar. Jetzt aktualisieren? KRT startet danach neu.";
// The order matters: a queued dialog answer is an index into this list, so 0 is Update and 1 is
// Later, while an answer without a value stands for a closed dialog.
const std::vector<std::string> kEnglishButtons = {"Update", "Later"};
const std::vector<std::string> kGermanButtons = {"Aktualisieren", "Sp\u00E4ter"};

// The suffix is appended as it is, so a caller that expects a release note must include the blank
// line itself, as in "\n\nFaster start.".
ShellCall english_question(const std::string& suffix = "") {
  return dialog_call(DialogKind::Information, "KRT", kEnglishQuestion + suffix, kEnglishButtons);
}

// A running AppImage installation of version 0.29.0 whose stored server is the update server,
// in an English session. Each test tells the server what to offer and the shell what the user
// answers, then runs the task on its own thread with the real check, download, signature check
// and installation. Only the waits are watched instead of sat out.
class UpdateTask : public test_support::FeedServerTest {
 protected:
  void SetUp() override {
    FeedServerTest::SetUp();
    for (const char* directory : {"config", "tmp", "cache", "apps"}) {
      std::filesystem::create_directories(m_root / directory);
    }
    // The installed program is the succeeding executable and the offers normally carry the failing
    // one, so comparing bytes tells whether the file was replaced.
    krt::testing::write_test_file(program_file(), test_support::succeeding_executable());
    ::chmod(program_file().c_str(), 0755);
    // LANGUAGE, LC_ALL and LC_MESSAGES would override LANG, so they get no value here; otherwise
    // the locale of the machine running the tests could change the expected texts.
    m_env = std::make_unique<ScopedEnv>(
        std::initializer_list<ScopedEnv::Setting>{{"XDG_CONFIG_HOME", (m_root / "config").string()},
                                                  {"TMPDIR", (m_root / "tmp").string()},
                                                  {"XDG_CACHE_HOME", (m_root / "cache").string()},
                                                  {"APPIMAGE", program_file().string()},
                                                  {"LANGUAGE", std::nullopt},
                                                  {"LC_ALL", std::nullopt},
                                                  {"LC_MESSAGES", std::nullopt},
                                                  {"LANG", "C.UTF-8"}});
    // Comes after the environment is set, so that anything written below XDG_CONFIG_HOME lands in
    // the temporary tree and not in the user's own configuration.
    store_origin(server().https_origin());
  }

  // Undoes SetUp in reverse: the environment goes back before the base class tears down its part.
  void TearDown() override {
    m_env.reset();
    FeedServerTest::TearDown();
  }

  // The reader chooses the server `origin`, as the setup page's command does.
  void store_origin(const std::string& origin) { ASSERT_TRUE(m_chosen->choose(origin)); }

  std::filesystem::path program_file() const { return m_root / "apps" / "KRT.AppImage"; }
  std::filesystem::path pacman_marker() const { return m_root / "pacman"; }

  // The feed offers 0.30.0 with `executable` as the file, signed for `signed_version`.
  json offer(const std::string& executable, std::optional<std::string> notes = std::nullopt,
             const std::string& signed_version = "0.30.0") {
    // Every call writes a file of its own (served-0, served-1, ...), so routes from an earlier
    // offer keep pointing at unchanged bytes. A test may therefore combine parts of two offers.
    const auto file = m_files / ("served-" + std::to_string(m_count++));
    krt::testing::write_test_file(file, executable);
    // The signed version travels in the trusted comment, while the manifest below always says
    // 0.30.0. Passing "0.31.0" thus gives a genuine signature over the right bytes that names a
    // different version.
    const auto signature = test_support::base64(test_support::minisign_signature(
        file, test_support::test_secret_key(), "version:" + signed_version,
        test_support::SignatureKind::prehashed));
    json manifest = {{"version", "0.30.0"},
                     {"url", server().https_origin() + std::string(kFilePath)},
                     {"signature", signature}};
    // Without notes the key is left out entirely rather than set to null.
    if (notes) {
      manifest["notes"] = *notes;
    }
    json routes = json::object();
    routes[std::string(kFeedPath)] = {{"status", 200}, {"body", manifest.dump()}};
    routes[std::string(kFilePath)] = {{"status", 200}, {"body_file", file.string()}};
    return routes;
  }

  UpdateTaskSettings settings() {
    UpdateTaskSettings settings;
    settings.pacman_marker = pacman_marker();
    settings.public_key = test_support::test_public_key_base64();
    // The duration is stored before the lookup, so the size is the number of the current wait,
    // counted from 1. A hook under key 2 runs during the second wait, just before the second
    // check. The closure uses the fixture through `this`, so the task must end before the fixture
    // does.
    settings.wait = [this](Duration duration) {
      m_waits.push_back(duration);
      if (const auto hook = m_on_wait.find(m_waits.size()); hook != m_on_wait.end()) {
        hook->second();
      }
    };
    return settings;
  }

  // Runs the task to its end on a thread of its own, as the program does.
  void run_task() { run_task(settings()); }
  void run_task(UpdateTaskSettings settings) {
    // The closure owns the settings for as long as the thread runs; the shell and the chosen
    // server are used by reference, which the join below makes valid.
    std::thread task(
        [this, settings = std::move(settings)] { update_task(m_shell, *m_chosen, settings); });
    task.join();
  }

  // Counts exact matches among the HTTPS requests only; plain HTTP requests have to be looked up
  // separately.
  static std::size_t requests_for(std::string_view path) {
    const auto paths = requested_paths("https");
    return static_cast<std::size_t>(std::ranges::count(paths, std::string(path)));
  }

  RecordingShell m_shell;
  std::shared_ptr<server::ChosenServer> m_chosen =
      std::make_shared<server::ChosenServer>(server::default_server_origin());
  // Served files live outside m_root, so they never mix with the installation, cache and temporary
  // directories the task works in.
  TempDir m_root;
  TempDir m_files;
  // The waits the task made, in order, and what happens during the n-th wait (from 1).
  std::vector<Duration> m_waits;
  std::map<std::size_t, std::function<void()>> m_on_wait;
  int m_count = 0;

 private:
  std::unique_ptr<ScopedEnv> m_env;
};

TEST_F(UpdateTask, AsksInTheSessionsLanguageAndANoEndsTheTaskWithoutADownload) {
  struct {
    const char* name;
    std::optional<std::string> language, lang;
    std::optional<std::size_t> answer;
    ShellCall expected;
  } cases[] = {
      {"English, Later", std::nullopt, "en_GB.UTF-8", 1, english_question()},
      {"no locale at all, closed", std::nullopt, std::nullopt, std::nullopt, english_question()},
      {"German, Sp\u00E4ter", std::nullopt, "de_DE.UTF-8", 1,
       dialog_call(DialogKind::Information, "KRT", kGermanQuestion, kGermanButtons)},
      {"German from LANGUAGE, closed", "de_AT", "en_US.UTF-8", std::nullopt,
       dialog_call(DialogKind::Information, "KRT", kGermanQuestion, kGermanButtons)},
  };
  // All cases share one fixture, so recorded calls, waits and requests are cleared each time;
  // otherwise the second case would see two waits and two feed requests.
  for (const auto& c : cases) {
    // Lies on top of the fixture's environment for one iteration. In the last case LANGUAGE
    // "de_AT" has to win over LANG "en_US.UTF-8".
    ScopedEnv locale({{"LANGUAGE", c.language}, {"LANG", c.lang}});
    m_shell.clear();
    m_waits.clear();
    server().forget_requests();
    server().set_routes(offer(test_support::failing_executable()));
    m_shell.queue_dialog_answer(c.answer);

    run_task();

    EXPECT_EQ(m_shell.calls(), std::vector<ShellCall>{c.expected}) << c.name;
    // A single start delay shows that the task ended after the answer; a task that kept checking
    // would have added a wait of 6h.
    EXPECT_EQ(m_waits, std::vector<Duration>{10s}) << c.name;
    EXPECT_EQ(requests_for(kFeedPath), 1U) << c.name;
    EXPECT_EQ(requests_for(kFilePath), 0U) << c.name;
    EXPECT_EQ(read_bytes(program_file()), test_support::succeeding_executable()) << c.name;
  }
}

TEST_F(UpdateTask, TheQuestionCarriesTheTrimmedReleaseNote) {
  // The white space around the note must vanish, while the question adds its own blank line before
  // "Faster start.".
  server().set_routes(offer(test_support::failing_executable(), " \n Faster start.\n "));
  m_shell.queue_dialog_answer(1);

  run_task();

  EXPECT_EQ(m_shell.calls(), std::vector<ShellCall>{english_question("\n\nFaster start.")});
}

TEST_F(UpdateTask, UpdateInstallsTheVerifiedFileAndRestarts) {
  server().set_routes(offer(test_support::failing_executable()));
  m_shell.queue_dialog_answer(0);

  run_task();

  // The window cannot end the program while the program file is being replaced.
  EXPECT_EQ(m_shell.calls(), (std::vector<ShellCall>{
                                 english_question(),
                                 krt::testing::hold_exit_call(
                                     "KRT 0.30.0 is being installed. KRT closes when it is done."),
                                 restart_call(), krt::testing::release_exit_call()}));
  EXPECT_EQ(read_bytes(program_file()), test_support::failing_executable());
  // The replacement must end up with the same mode that SetUp gave the old file, or the restarted
  // program could not be executed.
  EXPECT_EQ(test_support::permissions_of(program_file()), 0755U);
  EXPECT_EQ(requests_for(kFilePath), 1U);
}

TEST_F(UpdateTask, AFailedInstallationShowsTheFailureNoticeAndEndsTheTask) {
  struct {
    const char* name;
    const char* lang;
    // A function rather than a finished value, so each offer is written and signed only when its
    // case runs.
    std::function<json()> routes;
    ShellCall question, notice;
  } cases[] = {
      {"bad signature", "C.UTF-8",
       [this] {
         // The file served is not the file that was signed.
         auto routes = offer(test_support::failing_executable());
         // Only the file route is swapped: the manifest keeps the signature of the failing
         // executable, but the download delivers the succeeding one.
         routes[std::string(kFilePath)] =
             offer(test_support::succeeding_executable())[std::string(kFilePath)];
         return routes;
       },
       english_question(),
       dialog_call(DialogKind::Warning, "KRT",
                   "The update could not be installed. KRT will try again at the next start.", {})},
      {"signed for another version, German", "de_DE.UTF-8",
       [this] { return offer(test_support::failing_executable(), std::nullopt, "0.31.0"); },
       dialog_call(DialogKind::Information, "KRT", kGermanQuestion, kGermanButtons),
       dialog_call(DialogKind::Warning, "KRT",
                   "Das Update konnte nicht installiert werden. KRT versucht es beim "
                   "n\u00E4chsten Start erneut.",
                   {})},
      {"download refused", "C.UTF-8",
       [this] {
         auto routes = offer(test_support::failing_executable());
         // The manifest still names this address, so the check succeeds and the question appears;
         // only the download that follows finds no route.
         routes.erase(std::string(kFilePath));
         return routes;
       },
       english_question(),
       dialog_call(DialogKind::Warning, "KRT",
                   "The update could not be installed. KRT will try again at the next start.", {})},
  };
  for (const auto& c : cases) {
    ScopedEnv locale({{"LANG", c.lang}});
    m_shell.clear();
    m_waits.clear();
    server().set_routes(c.routes());
    m_shell.queue_dialog_answer(0);

    run_task();

    // No exit hold appears between question and notice: in these cases the failure comes before
    // the task reaches the step that keeps the window from ending the program.
    EXPECT_EQ(m_shell.calls(), (std::vector<ShellCall>{c.question, c.notice})) << c.name;
    EXPECT_EQ(m_waits, std::vector<Duration>{10s}) << c.name;
    EXPECT_EQ(read_bytes(program_file()), test_support::succeeding_executable()) << c.name;
  }
}

TEST_F(UpdateTask, WithThePacmanMarkerOnlyTheCommandIsShown) {
  const auto english_notice =
      dialog_call(DialogKind::Information, "KRT",
                  "KRT 0.30.0 is available. Update with \u201Csudo pacman -Syu\u201D.", {});
  struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> make_marker;
    const char* lang;
    ShellCall expected;
  } cases[] = {
      {"file", [](const auto& path) { krt::testing::write_test_file(path, ""); }, "C.UTF-8",
       english_notice},
      {"directory", [](const auto& path) { std::filesystem::create_directory(path); }, "C.UTF-8",
       english_notice},
      {"link to a file, German",
       [](const auto& path) {
         // The target is created first so that the link resolves; a link without a target is the
         // opposite case, tested separately below.
         krt::testing::write_test_file(path.string() + "-target", "");
         std::filesystem::create_symlink(path.string() + "-target", path);
       },
       "de_DE.UTF-8",
       dialog_call(DialogKind::Information, "KRT",
                   "KRT 0.30.0 ist verf\u00FCgbar. Aktualisieren Sie mit \u201Esudo pacman "
                   "-Syu\u201C.",
                   {})},
  };
  for (const auto& c : cases) {
    ScopedEnv locale({{"LANG", c.lang}});
    // Removes the link itself, not its target, and clears the way for the next marker, since
    // creating a link fails where something already exists.
    std::filesystem::remove_all(pacman_marker());
    c.make_marker(pacman_marker());
    m_shell.clear();
    m_waits.clear();
    server().forget_requests();
    // The note never reaches the pacman notice.
    server().set_routes(offer(test_support::failing_executable(), "Faster start."));
    // This would mean Update if a question were asked, so the missing download below also shows
    // that the answer was not acted on.
    m_shell.queue_dialog_answer(0);

    run_task();

    EXPECT_EQ(m_shell.calls(), std::vector<ShellCall>{c.expected}) << c.name;
    EXPECT_EQ(m_waits, std::vector<Duration>{10s}) << c.name;
    EXPECT_EQ(requests_for(kFeedPath), 1U) << c.name;
    EXPECT_EQ(requests_for(kFilePath), 0U) << c.name;
    EXPECT_EQ(read_bytes(program_file()), test_support::succeeding_executable()) << c.name;
  }
}

TEST_F(UpdateTask, ADanglingLinkIsNoPacmanMarker) {
  // The link exists but its target does not, so the task must treat the installation as an
  // ordinary one and ask its usual question.
  std::filesystem::create_symlink(m_root / "nowhere", pacman_marker());
  server().set_routes(offer(test_support::failing_executable()));
  m_shell.queue_dialog_answer(1);

  run_task();

  EXPECT_EQ(m_shell.calls(), std::vector<ShellCall>{english_question()});
}

TEST_F(UpdateTask, ChecksAgainEverySixHoursWithTheServerStoredAtThatMomentUntilAnOffer) {
  // Must live until the task has ended: it keeps the port bound, so no other process can start
  // serving there during the first check.
  const test_support::RefusingPort unreachable;
  store_origin("https://127.0.0.1:" + std::to_string(unreachable.port()));
  // Each wait hands the next check another answer, or another server.
  m_on_wait[2] = [&] { store_origin(server().http_origin()); };
  // The hooks run on the task's thread inside the wait and use locals by reference, which works
  // because run_task() joins before the test returns.
  m_on_wait[3] = [&] {
    store_origin(server().https_origin());
    server().set_routes({{std::string(kFeedPath), {{"status", 204}}}});
  };
  m_on_wait[4] = [&] { server().set_routes({{std::string(kFeedPath), {{"status", 500}}}}); };
  m_on_wait[5] = [&] {
    server().set_routes({{std::string(kFeedPath), {{"status", 200}, {"body", "not a manifest"}}}});
  };
  m_on_wait[6] = [&] { server().set_routes(offer(test_support::failing_executable())); };
  m_shell.queue_dialog_answer(1);

  run_task();

  // Unreachable, insecure, nothing offered, a server error and a broken manifest all pass
  // without a trace; the offer is asked about once.
  EXPECT_EQ(m_waits, (std::vector<Duration>{10s, 6h, 6h, 6h, 6h, 6h}));
  EXPECT_EQ(m_shell.calls(), std::vector<ShellCall>{english_question()});
  // Six checks give four requests: the first cannot connect and the second is given a plain HTTP
  // server, leaving those answered with 204, 500, the broken manifest and the offer.
  EXPECT_EQ(requests_for(kFeedPath), 4U);
  // The HTTP server was the stored one during the second check, yet nothing may be requested from
  // it.
  EXPECT_EQ(requested_paths("http"), std::vector<std::string>{});
}

TEST_F(UpdateTask, AFeedThatCrawlsEndsTheCheckAtItsLimitAndTheNextCheckOffers) {
  // The first answer is the offer itself, sent 20 bytes a second, far below the floor of the
  // short limits; the next one is sent at once.
  auto crawling = offer(test_support::failing_executable());
  const std::string manifest = crawling[std::string(kFeedPath)]["body"];
  // The stream is exactly as long as the manifest, so reading it to the end would yield a valid
  // offer. A check that ignored its limits would ask after the first wait, and the 6h wait
  // expected below would be missing.
  crawling[std::string(kFeedPath)] = {
      {"status", 200},
      {"stream", {{"size", manifest.size()}, {"prefix", manifest}, {"piece", 5}, {"pause", 0.25}}}};
  server().set_routes(crawling);
  m_on_wait[2] = [&] { server().set_routes(offer(test_support::failing_executable())); };
  m_shell.queue_dialog_answer(1);
  UpdateTaskSettings settings = this->settings();
  // 5 bytes every 0.25s make 20 bytes a second, under the floor of 100, so the 2s speed limit
  // applies long before the total of 30s.
  settings.feed_limits = {
      .connect = 10s, .low_speed_bytes = 100, .low_speed_time = 2s, .total = 30s};

  run_task(std::move(settings));

  EXPECT_EQ(m_waits, (std::vector<Duration>{10s, 6h}));
  EXPECT_EQ(m_shell.calls(), std::vector<ShellCall>{english_question()});
  EXPECT_EQ(requests_for(kFeedPath), 2U);
}

TEST(UpdateTaskSettings, WaitTenSecondsAtStartThenSixHoursOnTheMarkerOfThePacmanPackage) {
  // Default-constructed on purpose: the other tests replace the marker, key and wait, so the
  // values used outside the tests are checked only here.
  const UpdateTaskSettings settings;
  EXPECT_EQ(settings.start_delay, 10s);
  EXPECT_EQ(settings.check_interval, 21600s);
  EXPECT_EQ(settings.pacman_marker, "/usr/share/krt-desktop/pacman");
  EXPECT_EQ(settings.public_key, build::kUpdatePubkey);
  EXPECT_EQ(settings.feed_limits.total, kFeedLimits.total);
  EXPECT_EQ(settings.download_limits.total, kDownloadLimits.total);
}

TEST_F(UpdateTask, StartReturnsAtOnceAndTheTaskRunsOnAThreadOfItsOwn) {
  server().set_routes(offer(test_support::failing_executable()));
  m_shell.queue_dialog_answer(1);
  // The task's settings go away with the task; their destruction tells the test it ended.
  struct EndSignal {
    std::promise<void> ended;
    ~EndSignal() { ended.set_value(); }
  };
  // Shared because a promise cannot be copied, whereas the wait closure that holds it may be; the
  // signal fires when the last holder is gone.
  auto end_signal = std::make_shared<EndSignal>();
  auto ended = end_signal->ended.get_future();
  std::promise<void> started;
  auto released = started.get_future().share();
  std::promise<std::thread::id> waiting_thread;
  auto waited_on = waiting_thread.get_future();

  UpdateTaskSettings settings = this->settings();
  // Replaces the fixture's recording wait, so m_waits stays empty here. The flag matters because
  // setting a promise twice throws. waiting_thread is captured by reference and must outlive the
  // task.
  settings.wait = [end_signal, released, &waiting_thread, first = true](Duration) mutable {
    if (first) {
      first = false;
      waiting_thread.set_value(std::this_thread::get_id());
      // Started on the caller's thread, the task would hold start_update_task here forever.
      released.wait_for(120s);
    }
  };
  // Drops the test's own reference; if it were kept, the signal could not fire while the test
  // waits for it.
  end_signal.reset();
  start_update_task(m_shell, m_chosen, std::move(settings));
  // Reached only after start_update_task has returned, so the first wait is let go by the caller
  // and not by its 120s timeout.
  started.set_value();

  // Waiting for the end comes before reading the recorded calls, because there is no thread here
  // for the test to join.
  ASSERT_EQ(ended.wait_for(120s), std::future_status::ready);
  EXPECT_NE(waited_on.get(), std::this_thread::get_id());
  EXPECT_EQ(m_shell.calls(), std::vector<ShellCall>{english_question()});
}

}  // namespace
}  // namespace krt::updates
