/* A stand-in desktop notification service on the session bus for the functional tests: it owns
   org.freedesktop.Notifications, answers GetServerInformation and prints every Notify call. */
#include <gio/gio.h>
#include <stdio.h>

/* The in arguments of Notify add up to (susssasa{sv}i), the type that the format string in on_call
   unpacks. GDBus checks each call against this text first and answers an unknown method or wrong
   argument types with an error itself, so a change here needs the same change there. */
static const char introspection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "</interface></node>";

static guint next_id = 1;
/* Parsed in main before the name is requested, because on_bus takes the interface from it; it is
   kept for the life of the process. */
static GDBusNodeInfo* node_info;

static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                    const gchar* interface, const gchar* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer data) {
    (void)connection;
    (void)sender;
    (void)path;
    (void)interface;
    (void)data;
    if (g_strcmp0(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "fake", "brellwyn", "1", "1.2"));
        return;
    }
    const gchar *app = NULL, *icon = NULL, *summary = NULL, *body = NULL;
    guint replaces = 0;
    /* The & forms lend pointers into parameters, so nothing is freed, and the strings must be
       printed before the reply below gives up the invocation that holds them. The @ forms with
       NULL skip the actions, hints and timeout. */
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, NULL, NULL,
                  NULL);
    printf("NOTIFY %s|%s|%s|%s\n", app, summary, body, icon);
    /* Standard output is fully buffered on a pipe; flushing before the reply means the line is
       already out when the caller's Notify returns. */
    fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_id++));
}

static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};

static void on_bus(GDBusConnection* connection, const gchar* name, gpointer data) {
    (void)name;
    (void)data;
    /* GDBus calls this before it requests the name, so whoever sees the name owned also finds the
       object. */
    g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node_info->interfaces[0],
                                      &vtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection* connection, const gchar* name, gpointer data) {
    (void)connection;
    (void)name;
    (void)data;
    printf("READY\n");
    fflush(stdout);
}

static void on_lost(GDBusConnection* connection, const gchar* name, gpointer data) {
    (void)connection;
    (void)name;
    /* The loop arrives as the user data given to g_bus_own_name. This also runs when there is no
       bus connection or another process already holds the name. */
    g_main_loop_quit(data);
}

int main(void) {
    node_info = g_dbus_node_info_new_for_xml(introspection, NULL);
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus,
                   on_name, on_lost, loop, NULL);
    g_main_loop_run(loop);
    /* The loop ends only through on_lost, so returning from it is reported as a failure. */
    return 1;
}
