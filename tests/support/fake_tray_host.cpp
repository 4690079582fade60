// A stand-in tray host for the functional and end-to-end tests: owns org.kde.StatusNotifierWatcher
// on the session bus, prints "watching" once it does, accepts every item and prints
// "registered <service>" for each on standard output, so a test can find the entries and drive
// their menus with gdbus.
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* k_introspection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

// Bus names in order of registration. A name registered twice is listed twice, and an entry stays
// after its item has left the bus. Both callbacks that use the list run on the main loop's thread,
// so it needs no lock.
std::vector<std::string> g_items;

void on_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    // RegisterStatusNotifierHost passes this branch and just gets the empty reply at the end.
    if (std::string(method) == "RegisterStatusNotifierItem") {
        // "&s" borrows the string from `parameters`, so it must not be freed.
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // An item may name itself by object path; then its bus name is the sender's.
        std::string name = service[0] == '/' ? std::string(sender) : std::string(service);
        g_items.push_back(name);
        // Standard output is block-buffered when it is a pipe; without the flush a waiting test
        // would not see the line.
        std::printf("registered %s\n", name.c_str());
        (void)std::fflush(stdout);
        // The null destination makes this a broadcast to whoever has subscribed on the bus.
        g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                      "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", name.c_str()), nullptr);
    }
    // A D-Bus caller waits for an answer, so both methods must reach this line; null stands for a
    // reply without values.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// GDBus takes over the returned value. The names come from the introspection data, so what is left
// after the two comparisons is RegisteredStatusNotifierItems.
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                 gpointer) {
    const std::string name = property;
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& item : g_items) g_variant_builder_add(&builder, "s", item.c_str());
    return g_variant_builder_end(&builder);
}

}  // namespace

int main() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        (void)std::fprintf(stderr, "fake watcher: no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
    // The setter is null because the introspection data declares every property read-only.
    static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    // The object is registered before the name is requested, so a client that sees the name appear
    // can call it at once.
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Both callbacks run from the main loop. The second is also called when the name cannot be had
    // at all, for example because another tray host owns it, so a test then sees exit code 1
    // instead of "watching".
    g_bus_own_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer) {
            std::printf("watching\n");
            (void)std::fflush(stdout);
        },
        +[](GDBusConnection*, const gchar*, gpointer) {
            (void)std::fprintf(stderr, "fake watcher: lost the name\n");
            std::exit(1);
        },
        nullptr, nullptr);
    // Nothing quits this loop: the process ends through the lost-name callback or from outside.
    g_main_loop_run(loop);
    return 0;
}
