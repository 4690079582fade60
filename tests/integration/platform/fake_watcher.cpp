// A stand-in StatusNotifierWatcher for the tray tests: owns the watcher's name on the session bus
// and prints every registration it receives.
#include <gio/gio.h>

#include <cstdio>

namespace {

// Runs a GLib main loop that answers D-Bus calls on /StatusNotifierWatcher and writes a line for
// each item registration. The object is exported from this XML before the bus name is requested,
// so a client that sees the name appear can call at once. One vtable leads method calls to
// on_method and property reads to on_property. The process ends with 1 if there is no session bus
// and with 2 if the name is lost or cannot be had.
constexpr const char* k_xml = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)XML";

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    const gchar* service = nullptr;
    // The & in the format borrows the string from parameters, so service must not be freed or kept
    // beyond this call.
    g_variant_get(parameters, "(&s)", &service);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        std::printf("REGISTERED %s %s\n", service, sender);
        std::fflush(stdout);
    }
    // Neither method declares an out argument, so null is the right reply for both; a host
    // registration is answered too, but prints nothing.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                      gpointer) {
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // What remains is RegisteredStatusNotifierItems, given as an empty list because registrations
    // are printed and not remembered.
    return g_variant_new_strv(nullptr, 0);
}

const GDBusInterfaceVTable k_vtable = {on_method, on_property, nullptr, {}};

}  // namespace

int main() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(k_xml, nullptr);
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &k_vtable, nullptr,
                                      nullptr, nullptr);
    g_bus_own_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("WATCHER READY\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer) { std::exit(2); }, nullptr, nullptr);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}
