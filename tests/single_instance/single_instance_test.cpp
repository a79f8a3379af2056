/*
 * Checks how launches of one application find each other over D-Bus: the first to claim a bus name
 * keeps running, and a later one hands its arguments and working directory to it. Plain tests
 * cover the name functions, the window action and a start with no reachable bus. The fixture gives
 * each remaining bus test a private daemon, where several SingleInstance::start calls in this one
 * process play the first and the later launches. A separate peer connection looks at the name's
 * ownership and sends raw method calls from outside. The first instance's callbacks arrive on
 * another thread, so what they record is guarded by a mutex.
 */
#include "single_instance/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "base/app_identity.h"
#include "base/glib_holders.h"
#include "support/recording_shell.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::single_instance {
namespace {

using base::GObjectPtr;
using base::GUniquePtr;
using base::out_ptr;
using krt::testing::RecordingShell;
using krt::testing::ScopedEnv;
using krt::testing::TempDir;

// Written out instead of computed with the functions under test, so a change in how names are
// derived fails here and in the bus tests that call this name.
constexpr const char* kBusName = "app.krt.desktop.SingleInstance";
constexpr const char* kObjectPath = "/app/krt/desktop/SingleInstance";

TEST(SingleInstanceNames, BusNameIsTheIdentifierFollowedBySingleInstance) {
  EXPECT_EQ(single_instance_bus_name(base::kAppIdentifier), kBusName);
  EXPECT_EQ(single_instance_bus_name("org.example-app"), "org.example-app.SingleInstance");
}

TEST(SingleInstanceNames, ObjectPathWritesDotsAsSlashesThenHyphensAsUnderscores) {
  // D-Bus object paths must start with a slash and may not contain hyphens. The cases cover where
  // the leading slash comes from: "plain" gains one, ".leading.dot" gets it from its first dot,
  // and "/already.rooted" does not get a second.
  struct {
    std::string_view bus_name;
    std::string_view expected;
  } cases[] = {
      {"app.krt.desktop.SingleInstance", "/app/krt/desktop/SingleInstance"},
      {"org.my-app.Tool-x.SingleInstance", "/org/my_app/Tool_x/SingleInstance"},
      {"/already.rooted", "/already/rooted"},
      {".leading.dot", "/leading/dot"},
      {"plain", "/plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(single_instance_object_path(c.bus_name), c.expected) << c.bus_name;
  }
}

TEST(BringWindowForward, UnminimizesThenFocusesAndOpensNothingOfTheArguments) {
  RecordingShell shell;
  // bring_window_forward returns the second-launch action, which is run here at once. Comparing
  // the whole call list pins the order as well, and an "open" for the file or the link would show
  // up as an extra entry.
  bring_window_forward(shell, "main")({"krt-desktop", "/tmp/report.pdf", "https://example.com/"},
                                      "/tmp");
  EXPECT_EQ(shell.calls(), (std::vector<krt::testing::ShellCall>{
                               krt::testing::window_call("unminimize", "main"),
                               krt::testing::window_call("show_and_focus", "main"),
                           }));
}

TEST(BringWindowForward, DoesNothingWhileThereIsNoSuchWindow) {
  RecordingShell shell;
  // With no labels left, has_window answers false for "main". The recorder does not log that
  // question, so the call list stays empty even though the action may ask it.
  shell.set_windows({});
  bring_window_forward(shell, "main")({"krt-desktop"}, "/tmp");
  EXPECT_TRUE(shell.calls().empty());
}

TEST(SingleInstanceWithoutBus, RunsAloneWhenTheSessionBusCannotBeReached) {
  const TempDir directory;
  // The address points into a new temporary directory where no socket exists, so connecting fails.
  const ScopedEnv env{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (directory / "no-bus").string()},
                      {"DISPLAY", std::nullopt}};
  const auto started = SingleInstance::start(
      base::kAppIdentifier, {"krt-desktop"},
      [](const auto&, const auto&) { ADD_FAILURE() << "nobody can hand over"; });
  // An unreachable bus is not an error: start still gives an instance, and its role tells the
  // caller that no hand-over can take place.
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ((*started)->role(), SingleInstance::Role::Alone);
}

// What the first process was handed, recorded from its bus thread.
struct Handovers {
  struct Call {
    std::vector<std::string> argv;
    std::string cwd;
    bool operator==(const Call&) const = default;
  };
  // Guards calls, which the bus thread appends to while the test thread reads.
  std::mutex mutex;
  std::vector<Call> calls;

  // The returned action keeps a pointer to this object, so the Handovers must outlive the instance
  // that holds the action. Tests get this by declaring it before the instance, as locals are
  // destroyed in reverse order.
  SecondLaunchAction action() {
    return [this](const std::vector<std::string>& argv, const std::string& cwd) {
      std::lock_guard lock(mutex);
      calls.push_back({argv, cwd});
    };
  }
  // Returns a copy made under the lock, so the caller can compare it while the bus thread goes on
  // recording.
  std::vector<Call> taken() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// For any launch whose action must stay unused, be it a later one or a first one that expects no
// hand-over. ADD_FAILURE records the failure without leaving the function, so the bus thread
// carries on and the call still gets its reply.
SecondLaunchAction never_called() {
  return [](const std::vector<std::string>&, const std::string&) {
    ADD_FAILURE() << "a later launch ran the second-launch action";
  };
}

// A private session bus (a real dbus-daemon) for each test.
class SingleInstanceOnBus : public ::testing::Test {
 protected:
  // The daemon has to be up first, because connect() asks the test bus for its address.
  void SetUp() override {
    g_test_dbus_up(m_bus.get());
    m_peer = connect();
  }
  // The test body's instances are already destroyed when this runs. The peer is closed before its
  // daemon stops; it may be null, because connect() only records a failure and returns what it
  // got.
  void TearDown() override {
    if (m_peer) {
      g_dbus_connection_close_sync(m_peer.get(), nullptr, nullptr);
    }
    g_test_dbus_down(m_bus.get());
  }

  // Opens a connection of its own instead of the shared one from g_bus_get, so closing the peer
  // touches nobody else. The MESSAGE_BUS_CONNECTION flag makes GDBus register with the daemon,
  // without which no method call would be routed.
  base::GObjectPtr<GDBusConnection> connect() {
    base::GUniquePtr<GError> error;
    auto connection = base::adopt_gobject(g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(m_bus.get()),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, base::out_ptr(error)));
    EXPECT_TRUE(connection) << (error ? error->message : "");
    return connection;
  }

  // Calls a method the way `gdbus call` does; the printed reply or the error's message.
  std::expected<std::string, std::string> call(const char* bus_name, const char* path,
                                               const char* interface, const char* method,
                                               GVariant* parameters) {
    base::GUniquePtr<GError> error;
    // The call takes over the floating reference of parameters, so callers pass a freshly built
    // variant and do not free it. A null variant means a call without arguments, and -1 selects
    // the default timeout.
    base::GUniquePtr<GVariant> reply(g_dbus_connection_call_sync(
        m_peer.get(), bus_name, path, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, base::out_ptr(error)));
    if (!reply) {
      // For an error sent by the other side, GDBus puts "GDBus.Error:" and the D-Bus error name
      // before the message, which is what the tests search for.
      return std::unexpected(error->message);
    }
    // TRUE prints type annotations, so a reply holding one unsigned integer reads "(uint32 1,)"
    // and not "(1,)". The comma marks a tuple of one element.
    base::GUniquePtr<gchar> printed(g_variant_print(reply.get(), TRUE));
    return std::string(printed.get());
  }

  bool name_has_owner() {
    const auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameHasOwner", g_variant_new("(s)", kBusName));
    EXPECT_TRUE(reply.has_value()) << reply.error();
    // Compares the printed form of a one-boolean tuple. A failed call has already been recorded as
    // a failure above and then counts as not owned.
    return reply.value_or("") == "(true,)";
  }

  ScopedEnv m_env{{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"DISPLAY", std::nullopt}};
  base::GObjectPtr<GTestDBus> m_bus = base::adopt_gobject(g_test_dbus_new(G_TEST_DBUS_NONE));
  base::GObjectPtr<GDBusConnection> m_peer;
};

TEST_F(SingleInstanceOnBus, FirstLaunchOwnsTheNameAndAnswersACallWithAnEmptyReply) {
  Handovers handovers;
  auto first = SingleInstance::start(base::kAppIdentifier, {"krt-desktop"}, handovers.action());
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ((*first)->role(), SingleInstance::Role::First);
  EXPECT_TRUE(name_has_owner());

  // This thread never runs a main loop: the answer comes from the service's own thread.
  const auto reply = call(kBusName, kObjectPath, "org.SingleInstance.DBus", "ExecuteCallback",
                          g_variant_new_parsed("(['x'], '/tmp')"));
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply, "()");
  // Read straight after the reply with no waiting, so the action must have finished before the
  // service answers.
  EXPECT_EQ(handovers.taken(), (std::vector<Handovers::Call>{{{"x"}, "/tmp"}}));
}

TEST_F(SingleInstanceOnBus, TheObjectDescribesExactlyTheOneMethodAndItsArguments) {
  auto first = SingleInstance::start(base::kAppIdentifier, {"krt-desktop"}, never_called());
  ASSERT_TRUE(first.has_value()) << first.error();
  const auto reply =
      call(kBusName, kObjectPath, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // The reply was turned into text by call(), which quotes and escapes the XML. Parsing it back
  // into a variant recovers the plain string.
  base::GUniquePtr<GVariant> parsed(
      g_variant_parse(nullptr, reply->c_str(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(parsed);
  const gchar* xml = nullptr;
  // "&s" borrows the string from parsed and does not copy it, so parsed has to stay alive as long
  // as xml is used.
  g_variant_get(parsed.get(), "(&s)", &xml);
  base::GUniquePtr<GError> error;
  const std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> node(
      g_dbus_node_info_new_for_xml(xml, base::out_ptr(error)), g_dbus_node_info_unref);
  ASSERT_NE(node, nullptr) << error->message;
  GDBusInterfaceInfo* interface =
      g_dbus_node_info_lookup_interface(node.get(), "org.SingleInstance.DBus");
  ASSERT_NE(interface, nullptr) << xml;
  ASSERT_NE(interface->methods, nullptr);
  ASSERT_NE(interface->methods[0], nullptr);
  // These arrays end with a null pointer, so a null second entry proves there is exactly one
  // method. The check on in_args[2] below proves two arguments in the same way.
  EXPECT_EQ(interface->methods[1], nullptr);
  const GDBusMethodInfo* method = interface->methods[0];
  EXPECT_STREQ(method->name, "ExecuteCallback");
  ASSERT_NE(method->in_args, nullptr);
  ASSERT_NE(method->in_args[0], nullptr);
  ASSERT_NE(method->in_args[1], nullptr);
  EXPECT_EQ(method->in_args[2], nullptr);
  EXPECT_STREQ(method->in_args[0]->signature, "as");
  EXPECT_STREQ(method->in_args[1]->signature, "s");
  // No output arguments may appear as a missing array or as an empty one; both are accepted.
  EXPECT_TRUE(method->out_args == nullptr || method->out_args[0] == nullptr);
}

// What a launcher gave the later launch reaches the first process before the arguments, so
// the window is brought forward with it; a launch without it sends nothing of the kind.
TEST_F(SingleInstanceOnBus, SecondLaunchPassesOnTheLaunchersActivationBeforeItsArguments) {
  // The expected text is "activation ", the startup id, a space and the token. An id alone
  // therefore leaves a trailing space, and a token alone leaves two spaces in a row.
  struct {
    std::string_view name;
    LaunchActivation activation;
    std::vector<std::string> expected;
  } cases[] = {
      {"X11", {"krt-launch-1_TIME42", ""}, {"activation krt-launch-1_TIME42 ", "arguments"}},
      {"Wayland", {"", "token-7"}, {"activation  token-7", "arguments"}},
      {"both", {"id-1", "token-2"}, {"activation id-1 token-2", "arguments"}},
      {"none", {}, {"arguments"}},
  };
  for (const auto& c : cases) {
    std::mutex mutex;
    std::vector<std::string> seen;
    // Each round starts its own first instance. It is destroyed at the end of the round, which
    // frees the name for the next one, and before seen and mutex, which its callbacks refer to.
    auto first = SingleInstance::start(
        base::kAppIdentifier, {"krt-desktop"},
        [&](const std::vector<std::string>&, const std::string&) {
          std::lock_guard lock(mutex);
          seen.push_back("arguments");
        },
        {},
        [&](const LaunchActivation& activation) {
          std::lock_guard lock(mutex);
          seen.push_back("activation " + activation.desktop_startup_id + " " +
                         activation.activation_token);
        });
    ASSERT_TRUE(first.has_value()) << first.error();
    auto second =
        SingleInstance::start(base::kAppIdentifier, {"krt-desktop"}, never_called(), c.activation,
                              [](const LaunchActivation&) { ADD_FAILURE() << "not the first"; });
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ((*second)->role(), SingleInstance::Role::HandedOver) << c.name;
    // Both callbacks must have run by the time the second start returned, since nothing waits
    // here. The lock is for reading what the bus thread wrote.
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, c.expected) << c.name;
  }
}

TEST(LaunchActivation, ComesFromTheLaunchersEnvironmentVariables) {
  {
    const ScopedEnv env{{"DESKTOP_STARTUP_ID", "id_TIME1"}, {"XDG_ACTIVATION_TOKEN", "token"}};
    EXPECT_EQ(launch_activation_from_environment(), (LaunchActivation{"id_TIME1", "token"}));
  }
  // With neither variable set the result is an empty activation, the state in which a later launch
  // sends the arguments alone.
  const ScopedEnv env{{"DESKTOP_STARTUP_ID", std::nullopt}, {"XDG_ACTIVATION_TOKEN", std::nullopt}};
  EXPECT_TRUE(launch_activation_from_environment().empty());
}

TEST_F(SingleInstanceOnBus, MistypedCallsAreRefusedWithoutRunningTheAction) {
  auto first = SingleInstance::start(base::kAppIdentifier, {"krt-desktop"}, never_called());
  ASSERT_TRUE(first.has_value()) << first.error();
  // In turn: the list is missing, the directory is missing, there is one argument too many, and a
  // plain string stands where the list belongs.
  struct {
    const char* parameters;
    std::string_view error_name;
  } cases[] = {
      {"('/tmp',)", "org.freedesktop.DBus.Error.InvalidArgs"},
      {"(['x'],)", "org.freedesktop.DBus.Error.InvalidArgs"},
      {"(['x'], '/tmp', 'more')", "org.freedesktop.DBus.Error.InvalidArgs"},
      {"('x', '/tmp')", "org.freedesktop.DBus.Error.InvalidArgs"},
  };
  for (const auto& c : cases) {
    // g_variant_new_parsed reads its text as a format, so a percent sign in a new case would ask
    // for a further argument.
    const auto reply = call(kBusName, kObjectPath, "org.SingleInstance.DBus", "ExecuteCallback",
                            g_variant_new_parsed(c.parameters));
    ASSERT_FALSE(reply.has_value()) << c.parameters;
    EXPECT_NE(reply.error().find(c.error_name), std::string::npos) << reply.error();
  }
}

TEST_F(SingleInstanceOnBus, SecondLaunchHandsOverItsArgumentsAndDirectoryAsValidUtf8) {
  Handovers handovers;
  auto first = SingleInstance::start(base::kAppIdentifier, {"krt-desktop"}, handovers.action());
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ((*first)->role(), SingleInstance::Role::First);

  const TempDir directory;
  // The working directory belongs to the whole process, so it is kept here and put back right
  // after each start, before the assertions on the result can leave the test.
  const std::filesystem::path previous = std::filesystem::current_path();
  // D-Bus strings must be valid UTF-8, so bytes that are not become U+FFFD, written EF BF BD. In
  // "\xC3\x28" the C3 lacks its continuation byte and is replaced, while 28 is an ordinary "(" and
  // stays. The empty argument must arrive too, not be dropped.
  struct {
    std::string directory_name;  // empty: a directory that was removed after entering it
    std::vector<std::string> argv;
    Handovers::Call expected;
  } cases[] = {
      {"plain",
       {"krt-desktop", "/tmp/report.pdf"},
       {{"krt-desktop", "/tmp/report.pdf"}, (directory / "plain").string()}},
      {"caf\xE9",
       {"krt-desktop", "doc\xFF.pdf", "\xC3\x28", ""},
       {{"krt-desktop", "doc\xEF\xBF\xBD.pdf", "\xEF\xBF\xBD(", ""},
        (directory / "caf\xEF\xBF\xBD").string()}},
      {"", {"/usr/bin/krt-desktop"}, {{"/usr/bin/krt-desktop"}, ""}},
  };
  for (const auto& c : cases) {
    const std::filesystem::path cwd =
        directory / (c.directory_name.empty() ? "gone" : c.directory_name);
    std::filesystem::create_directory(cwd);
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    if (c.directory_name.empty()) {
      // Removing the directory after entering it leaves the process without a current path to
      // report; the hand-over must still succeed, with an empty directory.
      std::filesystem::remove(cwd);
    }
    auto second = SingleInstance::start(base::kAppIdentifier, c.argv, never_called());
    ASSERT_EQ(::chdir(previous.c_str()), 0);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ((*second)->role(), SingleInstance::Role::HandedOver);
    // The first process still owns the name after the hand-over.
    EXPECT_TRUE(name_has_owner());
  }
  // Compared as one list after the loop, which also shows that each launch was handed over once
  // and in order.
  std::vector<Handovers::Call> expected;
  for (const auto& c : cases) {
    expected.push_back(c.expected);
  }
  EXPECT_EQ(handovers.taken(), expected);
}

TEST_F(SingleInstanceOnBus, AfterTheNameIsReleasedTheNextLaunchIsFirstAgain) {
  auto first = SingleInstance::start(base::kAppIdentifier, {"krt-desktop"}, never_called());
  ASSERT_TRUE(first.has_value()) << first.error();
  (*first)->release_name();
  // Asked without waiting, so release_name must have given up the name before it returned. The
  // first instance still exists at this point; only its name is free.
  EXPECT_FALSE(name_has_owner());
  Handovers handovers;
  auto next = SingleInstance::start(base::kAppIdentifier, {"krt-desktop"}, handovers.action());
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ((*next)->role(), SingleInstance::Role::First);
  EXPECT_TRUE(name_has_owner());
}

TEST_F(SingleInstanceOnBus, EndingTheServiceGivesUpTheNameWithItsConnection) {
  auto first = SingleInstance::start(base::kAppIdentifier, {"krt-desktop"}, never_called());
  ASSERT_TRUE(first.has_value()) << first.error();
  // The arrow reaches into the expected value, so this resets the unique_ptr and destroys the
  // instance. No release_name comes before it: the daemon drops a name when the connection owning
  // it closes.
  first->reset();
  EXPECT_FALSE(name_has_owner());
  auto next = SingleInstance::start(base::kAppIdentifier, {"krt-desktop"}, never_called());
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ((*next)->role(), SingleInstance::Role::First);
}

TEST_F(SingleInstanceOnBus, AHandOverTheOwnerCannotAnswerFailsWithTheBusError) {
  // Another program holds the name but offers no such object.
  const auto requested =
      call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
           g_variant_new("(su)", kBusName, 4u));
  ASSERT_TRUE(requested.has_value()) << requested.error();
  // The peer has to own the name before start runs; otherwise the launch would become the first
  // one and never try to forward anything.
  ASSERT_EQ(*requested, "(uint32 1,)");
  const auto second = SingleInstance::start(base::kAppIdentifier, {"krt-desktop"}, never_called());
  // Unlike an unreachable bus, a failed hand-over is an error and does not fall back to running
  // alone. Only the beginning of the message is compared, as the rest is the bus library's
  // wording.
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(
      second.error().starts_with("failed to forward arguments to the running instance: "
                                 "GDBus.Error:org.freedesktop.DBus.Error.UnknownMethod: "))
      << second.error();
}

}  // namespace
}  // namespace krt::single_instance
