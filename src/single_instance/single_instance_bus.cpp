/*
 * Serves the first process's object on the session bus and makes the calls with which a later
 * launch reaches it. On the bus thread run() goes through offer(), the main loop and withdraw();
 * incoming calls pass through on_method_call() to execute_callback() or activate(). stop() and
 * release_name() act from other threads on the loop and the connection, so they rely on run()
 * having reported a granted name. forward_arguments() is the other end: on a connection of its own
 * it sends the activation first and the arguments second.
 */
#include "single_instance/single_instance_bus.h"

#include <unistd.h>

#include <cstdlib>

#include "base/unicode.h"

namespace krt::single_instance {
namespace {

constexpr const char* kBusDaemon = "org.freedesktop.DBus";
constexpr const char* kBusDaemonPath = "/org/freedesktop/DBus";
// RequestName answers (the D-Bus Specification's numbers).
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;
constexpr guint32 kExists = 3;

// The order of the two interfaces matters: offer() registers interfaces[0] for the hand-over and
// interfaces[1] for the activation. The argument types must stay in step with the format strings
// in execute_callback() and activate() and with the calls of a later launch.
std::string introspection_xml(const std::string& bus_name) {
  return "<node><interface name='" + std::string(kSingleInstanceInterface) + "'><method name='" +
         std::string(kExecuteCallbackMethod) +
         "'><arg type='as' name='argv' direction='in'/>"
         "<arg type='s' name='cwd' direction='in'/></method></interface>"
         "<interface name='" +
         activation_interface(bus_name) + "'><method name='" + std::string(kActivateMethod) +
         "'><arg type='a{sv}' name='platform_data' direction='in'/></method></interface></node>";
}

// Both registrations share this function, and `service` is the BusService that offer() gave as
// user data. Each branch must lead to exactly one answer for `invocation`, since the later launch
// waits for it.
void on_method_call(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                    const gchar* /*object_path*/, const gchar* interface_name,
                    const gchar* method_name, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer service) {
  // GDBus has checked the interface, the method and the argument types against the
  // description already.
  if (std::string_view(interface_name) == kSingleInstanceInterface &&
      std::string_view(method_name) == kExecuteCallbackMethod) {
    static_cast<BusService*>(service)->execute_callback(parameters, invocation);
  } else if (std::string_view(method_name) == kActivateMethod) {
    static_cast<BusService*>(service)->activate(parameters, invocation);
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method_name);
  }
}

// The property handlers stay null because the introspection text describes no properties.
constexpr GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

// The directory as text, or the empty text when the system cannot name it.
std::string current_directory() {
  // With a null buffer and size 0, glibc's getcwd allocates the text itself, so it has to be freed
  // below once it has been copied.
  char* directory = ::getcwd(nullptr, 0);
  if (directory == nullptr) {
    return {};
  }
  std::string text = base::replace_invalid_utf8(directory);
  std::free(directory);
  return text;
}

// Sent before the arguments, so that the window is brought forward with the launcher's
// permission to take the focus.
void pass_on_activation(GDBusConnection* connection, const std::string& bus_name,
                        const std::string& object_path, const LaunchActivation& activation) {
  // Adds only the keys that have a value; activate() treats a missing key as an empty text.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  if (!activation.desktop_startup_id.empty()) {
    g_variant_builder_add(
        &builder, "{sv}", std::string(kStartupIdKey).c_str(),
        g_variant_new_string(base::replace_invalid_utf8(activation.desktop_startup_id).c_str()));
  }
  if (!activation.activation_token.empty()) {
    g_variant_builder_add(
        &builder, "{sv}", std::string(kActivationTokenKey).c_str(),
        g_variant_new_string(base::replace_invalid_utf8(activation.activation_token).c_str()));
  }
  // The call waits for its answer, so a running program that knows the method has run its
  // activation action before the arguments are sent. The null error pointer drops a failure. The
  // floating variant that g_variant_new makes is taken over by the call, so nothing here releases
  // it.
  base::GUniquePtr<GVariant> reply(g_dbus_connection_call_sync(
      connection, bus_name.c_str(), object_path.c_str(), activation_interface(bus_name).c_str(),
      std::string(kActivateMethod).c_str(),
      g_variant_new("(@a{sv})", g_variant_builder_end(&builder)), G_VARIANT_TYPE_UNIT,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
}

}  // namespace

// The context and the loop are made here and not in run(), so both exist before the bus thread
// starts. The loop is built on m_context, which must therefore stay declared before m_loop.
BusService::BusService(std::string bus_name, std::string object_path, SecondLaunchAction action,
                       ActivationAction on_activation)
    : m_bus_name(std::move(bus_name)),
      m_object_path(std::move(object_path)),
      m_action(std::move(action)),
      m_on_activation(std::move(on_activation)),
      m_context(g_main_context_new()),
      m_loop(g_main_loop_new(m_context.get(), FALSE)) {
}

BusService::~BusService() = default;

void BusService::run(std::promise<NameOffer> offered) {
  // GDBus delivers method calls to the context that is the thread's default at registration, so
  // this must come before offer().
  g_main_context_push_thread_default(m_context.get());
  const NameOffer offer_result = offer();
  const bool granted = offer_result && *offer_result == NameRequest::Granted;
  // Reported before the loop starts, because start() is blocked on the future. From here on stop()
  // may arrive from another thread, even before g_main_loop_run is reached.
  offered.set_value(offer_result);
  if (granted) {
    g_main_loop_run(m_loop.get());
  }
  // Reached after stop() and also straight after a failed or refused offer, so it has to cope with
  // an offer that got only part of the way.
  withdraw();
  g_main_context_pop_thread_default(m_context.get());
}

// Each early return leaves behind what was set up so far; run() has withdraw() clean it up. A
// refused name is a value, Taken, while the error side means that the service could not be offered
// at all.
NameOffer BusService::offer() {
  auto connection = connect_to_session_bus();
  if (!connection) {
    return std::unexpected(connection.error());
  }
  m_connection = std::move(*connection);

  base::GUniquePtr<GError> error;
  m_node.reset(
      g_dbus_node_info_new_for_xml(introspection_xml(m_bus_name).c_str(), base::out_ptr(error)));
  if (!m_node) {
    return std::unexpected(error->message);
  }
  // The object is offered before the name is asked for, so that a launch that sees the name
  // always finds the object behind it.
  m_registration = g_dbus_connection_register_object(m_connection.get(), m_object_path.c_str(),
                                                     m_node->interfaces[0], &kVTable, this, nullptr,
                                                     base::out_ptr(error));
  if (m_registration == 0) {
    return std::unexpected(error->message);
  }
  m_activation_registration = g_dbus_connection_register_object(
      m_connection.get(), m_object_path.c_str(), m_node->interfaces[1], &kVTable, this, nullptr,
      base::out_ptr(error));
  if (m_activation_registration == 0) {
    return std::unexpected(error->message);
  }
  // DO_NOT_QUEUE makes the bus answer at once that the name exists instead of putting this process
  // in line for it; without the flag a later launch could inherit the name after handing over. The
  // timeout of -1 is GDBus's default.
  base::GUniquePtr<GVariant> reply(g_dbus_connection_call_sync(
      m_connection.get(), kBusDaemon, kBusDaemonPath, kBusDaemon, "RequestName",
      g_variant_new("(su)", m_bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, base::out_ptr(error)));
  if (!reply) {
    return std::unexpected(error->message);
  }
  guint32 answer = 0;
  g_variant_get(reply.get(), "(u)", &answer);
  if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
    return NameRequest::Granted;
  }
  if (answer == kExists) {
    return NameRequest::Taken;
  }
  return std::unexpected("the bus answered the name request with " + std::to_string(answer));
}

// The objects are unregistered while the connection is still there, and an id of 0 marks one that
// was never registered. Closing the connection also makes the bus drop the name, if this process
// still owns it.
void BusService::withdraw() {
  for (guint* registration : {&m_registration, &m_activation_registration}) {
    if (*registration != 0) {
      g_dbus_connection_unregister_object(m_connection.get(), *registration);
      *registration = 0;
    }
  }
  if (m_connection) {
    g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr);
  }
}

void BusService::stop() {
  // Quitting from inside the loop: a quit that came before the loop started running would
  // be forgotten when it starts.
  base::GUniquePtr<GSource> source(g_idle_source_new());
  // The callback holds its own reference to the loop, given back by the destroy notify, and
  // G_SOURCE_REMOVE makes it run once.
  g_source_set_callback(
      source.get(),
      +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(m_loop.get()), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
  g_source_attach(source.get(), m_context.get());
}

// Blocks the calling thread until the bus answers or the call fails; the outcome is ignored. The
// object stays registered and the loop keeps running until stop(), so calls already on their way
// can still be answered.
void BusService::release_name() {
  base::GUniquePtr<GVariant> reply(g_dbus_connection_call_sync(
      m_connection.get(), kBusDaemon, kBusDaemonPath, kBusDaemon, "ReleaseName",
      g_variant_new("(s)", m_bus_name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr));
}

void BusService::execute_callback(GVariant* parameters, GDBusMethodInvocation* invocation) {
  // Variadic arguments take no conversion, so the texts come out as a plain pointer first.
  gchar** texts = nullptr;
  const gchar* cwd = nullptr;
  // "^as" yields a newly allocated, null-terminated array that argv_texts takes over, while "&s"
  // only borrows `cwd` from `parameters`, so it must not be freed.
  g_variant_get(parameters, "(^as&s)", &texts, &cwd);
  const base::GUniquePtr<gchar*> argv_texts(texts);
  std::vector<std::string> argv;
  for (gchar** text = argv_texts.get(); text != nullptr && *text != nullptr; ++text) {
    argv.emplace_back(*text);
  }
  // An exception must not leave this method, because its caller is reached from GLib's C code.
  try {
    m_action(argv, cwd != nullptr ? cwd : "");
  } catch (...) {
    // The launch is answered whatever the action did; it has no way to help anyway.
  }
  // A null value is sent as the empty tuple, which is the G_VARIANT_TYPE_UNIT reply that
  // forward_arguments() expects.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void BusService::activate(GVariant* parameters, GDBusMethodInvocation* invocation) {
  GVariant* raw_data = nullptr;
  // "@a{sv}" hands out a new reference to the dictionary, so the holder below has to own it.
  g_variant_get(parameters, "(@a{sv})", &raw_data);
  const base::GUniquePtr<GVariant> platform_data(raw_data);
  LaunchActivation activation;
  const gchar* text = nullptr;
  // The lookup fails for a missing key and for a value that is not a string, and the field then
  // stays empty. On success `text` points into platform_data, so it is copied while that is alive.
  if (g_variant_lookup(platform_data.get(), std::string(kStartupIdKey).c_str(), "&s", &text)) {
    activation.desktop_startup_id = text;
  }
  if (g_variant_lookup(platform_data.get(), std::string(kActivationTokenKey).c_str(), "&s",
                       &text)) {
    activation.activation_token = text;
  }
  try {
    if (m_on_activation && !activation.empty()) {
      m_on_activation(activation);
    }
  } catch (...) {
    // The launch is answered whatever the action did.
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

std::expected<base::GObjectPtr<GDBusConnection>, std::string> connect_to_session_bus() {
  base::GUniquePtr<GError> error;
  base::GUniquePtr<gchar> address(
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, base::out_ptr(error)));
  if (!address) {
    return std::unexpected(error->message);
  }
  // A connection of our own rather than GLib's shared one: that one ends the whole process
  // when the bus goes away.
  auto connection = base::adopt_gobject(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, base::out_ptr(error)));
  if (!connection) {
    return std::unexpected(error->message);
  }
  return connection;
}

std::expected<void, std::string> forward_arguments(const std::string& bus_name,
                                                   const std::string& object_path,
                                                   const std::vector<std::string>& argv,
                                                   const LaunchActivation& activation) {
  auto connection = connect_to_session_bus();
  if (!connection) {
    return std::unexpected(connection.error());
  }
  if (!activation.empty()) {
    pass_on_activation(connection->get(), bus_name, object_path, activation);
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
  for (const std::string& argument : argv) {
    g_variant_builder_add(&builder, "s", base::replace_invalid_utf8(argument).c_str());
  }
  // The finished array is a floating variant that g_variant_new takes over through "@as" in
  // "(@ass)"; the final "s" of that format is the directory.
  GVariant* arguments = g_variant_builder_end(&builder);
  const std::string cwd = current_directory();
  base::GUniquePtr<GError> error;
  base::GUniquePtr<GVariant> reply(g_dbus_connection_call_sync(
      connection->get(), bus_name.c_str(), object_path.c_str(),
      std::string(kSingleInstanceInterface).c_str(), std::string(kExecuteCallbackMethod).c_str(),
      g_variant_new("(@ass)", arguments, cwd.c_str()), G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, base::out_ptr(error)));
  // Closed on success and failure alike before the reply is looked at; `error` keeps the call's
  // own message because the close reports nowhere.
  g_dbus_connection_close_sync(connection->get(), nullptr, nullptr);
  if (!reply) {
    return std::unexpected(std::string(kForwardFailurePrefix) + error->message);
  }
  return {};
}

}  // namespace krt::single_instance
