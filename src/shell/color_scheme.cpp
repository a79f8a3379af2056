#include "shell/color_scheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>

#include "base/glib_holders.h"

namespace krt::shell {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr guint32 kPreferDark = 1;

// The portal wraps the value in one or two variants depending on its version.
void apply(GVariant* value) {
  base::GUniquePtr<GVariant> held(g_variant_ref(value));
  while (held && g_variant_is_of_type(held.get(), G_VARIANT_TYPE_VARIANT)) {
    held.reset(g_variant_get_variant(held.get()));
  }
  if (!held || !g_variant_is_of_type(held.get(), G_VARIANT_TYPE_UINT32)) {
    return;
  }
  const bool dark = g_variant_get_uint32(held.get()) == kPreferDark;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE,
               nullptr);
}

void on_read(GObject* source, GAsyncResult* result, gpointer /*data*/) {
  // The call names the reply's type, (v), so GDBus refuses a reply of any other.
  base::GUniquePtr<GVariant> reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
  if (reply) {
    base::GUniquePtr<GVariant> value(g_variant_get_child_value(reply.get(), 0));
    apply(value.get());
  }
}

void on_setting_changed(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                        const gchar* /*path*/, const gchar* /*interface*/, const gchar* /*signal*/,
                        GVariant* parameters, gpointer /*data*/) {
  // GDBus does not check a signal's arguments against a description, and any peer that owns
  // the portal's name sends what it likes: a body of another type would leave the texts
  // below unset.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) {
    return;
  }
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* raw_value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &raw_value);
  base::GUniquePtr<GVariant> value(raw_value);
  if (std::strcmp(name_space, kNamespace) == 0 && std::strcmp(key, kKey) == 0) {
    apply(value.get());
  }
}

// The subscription lasts only while the connection does: keep it for the life of the program.
base::GObjectPtr<GDBusConnection>& portal_connection() {
  static base::GObjectPtr<GDBusConnection> connection;
  return connection;
}

void on_connected(GObject* /*source*/, GAsyncResult* result, gpointer /*data*/) {
  auto connection = base::adopt_gobject(g_dbus_connection_new_for_address_finish(result, nullptr));
  if (!connection) {
    return;
  }
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  g_dbus_connection_signal_subscribe(
      connection.get(), kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  g_dbus_connection_call(connection.get(), kPortalName, kPortalPath, kSettingsInterface, "Read",
                         g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_read, nullptr);
  portal_connection() = std::move(connection);
}

}  // namespace

void follow_desktop_color_scheme() {
  // A connection of the program's own rather than GLib's shared session connection: the
  // shared one ends the whole process when the bus goes away, and a desktop whose bus
  // restarts must not close the user's window. A lost connection only stops the following;
  // the scheme last seen stays.
  base::GUniquePtr<gchar> address(
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!address) {
    return;
  }
  g_dbus_connection_new_for_address(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, on_connected, nullptr);
}

}  // namespace krt::shell
