// Tray entries as StatusNotifierItem + dbusmenu over GDBus. AppIndicator has neither a tooltip
// call nor a left click, so we speak the protocol ourselves. The menu half is ours too:
// libdbusmenu-glib's server exports only on the process's shared session connection, while each
// entry here has a connection of its own so that each sits at the protocol's fixed paths, and the
// host looks for an entry's menu on the entry's own connection.
#include "platform/linux/status_notifier.h"

#include <fmt/format.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "platform/linux/toolkit.h"

namespace brellwyn::platform {

namespace {

// These paths are fixed by the protocol and so are the same for every entry; entries are told
// apart by connection and bus name.
constexpr const char* k_item_path = "/StatusNotifierItem";
constexpr const char* k_menu_path = "/MenuBar";
constexpr const char* k_watcher_name = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description, so a method or property needs both a line
// here and a branch in the handlers below. The argument types must match the format strings used
// there.
constexpr const char* k_introspection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)XML";

void warn(std::string_view text) { (void)std::fputs(fmt::format("[tray] {}\n", text).c_str(), stderr); }

// Parsed on the first call and kept for the life of the process. The result is null if the XML
// does not parse, which create() checks before anything uses it.
GDBusNodeInfo* introspection() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
    return info;
}

}  // namespace

// Everything behind one tray entry. create() fills it and starts opening the connection, open_on()
// publishes the objects and claims the name, and from then on D-Bus calls arrive in item_method
// and menu_method with this State as their data. Its address is handed to GLib as a raw pointer,
// so it must stay in one place and take back its registrations when it goes.
struct StatusNotifierItem::State {
    PlatformApp* app = nullptr;
    TrayEntrySpec spec;
    std::string id;
    std::string bus_name;
    // Null until open_on() runs, and for good when there is no session bus. From open_on() on,
    // this State owns the reference.
    GDBusConnection* bus = nullptr;
    // Ends the connection's opening when the entry goes before it is open.
    GCancellable* opening = g_cancellable_new();
    // For these four ids 0 means not registered, which lets the destructor undo just the steps
    // that were reached.
    guint item_registration = 0;
    guint menu_registration = 0;
    guint owner_id = 0;
    guint watcher_watch = 0;
    // The name and the tray host turn up in no fixed order, so both facts are kept and
    // register_with_watcher() acts once both hold.
    bool name_acquired = false;
    bool watcher_present = false;
    // The menu this entry has on screen; a new request replaces it, so one is open at most.
    GtkWidget* open_menu = nullptr;

    // Cancelling comes first, so that an opening still under way ends in its callback without
    // touching this State. The watch, the name and the objects are then withdrawn while the
    // connection is still referenced, and that reference goes last.
    ~State() {
        g_cancellable_cancel(opening);
        g_object_unref(opening);
        close_menu();
        if (watcher_watch) g_bus_unwatch_name(watcher_watch);
        if (owner_id) g_bus_unown_name(owner_id);
        if (bus && item_registration) g_dbus_connection_unregister_object(bus, item_registration);
        if (bus && menu_registration) g_dbus_connection_unregister_object(bus, menu_registration);
        if (bus) g_object_unref(bus);
    }

    // The icon as the protocol carries it: ARGB32 in network byte order.
    [[nodiscard]] GVariant* pixmaps() const {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
        // An image with no width or inconsistent data is left out, and the host gets an empty
        // array instead of a broken picture.
        if (spec.icon.width > 0 && spec.icon.is_consistent()) {
            std::vector<std::uint8_t> argb(spec.icon.rgba.size());
            // Moves alpha from the last place to the first: a pixel stored as 10, 20, 30, 255
            // becomes 255, 10, 20, 30. Written byte by byte, the order does not depend on the
            // machine's endianness.
            for (std::size_t i = 0; i + 3 < spec.icon.rgba.size(); i += 4) {
                argb[i] = spec.icon.rgba[i + 3];
                argb[i + 1] = spec.icon.rgba[i];
                argb[i + 2] = spec.icon.rgba[i + 1];
                argb[i + 3] = spec.icon.rgba[i + 2];
            }
            // The array copies the bytes, so argb may go out of scope afterwards.
            GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
            g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(spec.icon.width),
                                  static_cast<gint32>(spec.icon.height), bytes);
        }
        return g_variant_builder_end(&builder);
    }

    // Takes the zero-based index, one less than the id on the bus. These three keys are all a host
    // can learn about an item, since GetLayout, GetGroupProperties and GetProperty all answer from
    // here. The result is a floating reference that the receiving builder or g_variant_new takes
    // over.
    [[nodiscard]] GVariant* item_properties(int index) const {
        const auto& item = menu_item(index);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&builder, "{sv}", "label", g_variant_new_string(item.text.c_str()));
        g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
        g_variant_builder_add(&builder, "{sv}", "visible", g_variant_new_boolean(TRUE));
        return g_variant_builder_end(&builder);
    }

    [[nodiscard]] int item_count() const { return spec.menu ? static_cast<int>(spec.menu->items.size()) : 0; }

    // Callers stay below item_count(), which is 0 with no menu.
    [[nodiscard]] const TrayMenuItem& menu_item(int index) const {
        const auto& menu = spec.menu;
        if (!menu) throw std::logic_error("tray menu item asked for with no menu");
        // at() throws for an index outside the list, so a missed check in a caller ends in an
        // exception and not in a read past the end.
        return menu->items.at(static_cast<std::size_t>(index));
    }

    // Menu ids on the bus are 1..n for the items, 0 for the root.
    [[nodiscard]] GVariant* layout(int parent) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (parent == 0) {
            for (int i = 0; i < item_count(); ++i) {
                // The builder is used up by the g_variant_new below, so each item needs a fresh
                // one.
                GVariantBuilder empty;
                g_variant_builder_init(&empty, G_VARIANT_TYPE("av"));
                g_variant_builder_add(&children, "v",
                                      g_variant_new("(i@a{sv}av)", i + 1, item_properties(i), &empty));
            }
            GVariantBuilder root;
            g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
            // Tells the host that the root has children to show as a menu.
            g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
            return g_variant_new("(ia{sv}av)", 0, &root, &children);
        }
        return g_variant_new("(i@a{sv}av)", parent, item_properties(parent - 1), &children);
    }

    // Reports a click to the mouse handler, if there is one. The host sends one finished action
    // and no press and release pair, so the button state is set to Up. Exceptions pass through to
    // item_method, which catches them.
    void click(MouseButton button) {
        if (!spec.mouse_handler) return;
        TrayMouseEvent event;
        event.kind = TrayMouseEvent::Kind::Click;
        event.tray_id = id;
        event.button = button;
        event.button_state = MouseButtonState::Up;
        spec.mouse_handler(*app, event);
    }

    // Both ways of choosing an item end here: a click in a menu drawn by the host and one in our
    // own GTK menu. The range check is part of the contract, because a click on the root, id 0,
    // arrives as index -1 and must do nothing. Exceptions stop here, since the GTK path comes
    // straight out of a C signal emission.
    void choose(int index) {
        if (!spec.menu_handler || index < 0 || index >= item_count()) return;
        try {
            spec.menu_handler(*app, MenuItemEvent{menu_item(index).id});
        } catch (const std::exception& error) {
            warn(fmt::format("tray menu handler failed: {}", error.what()));
        }
    }

    void close_menu() {
        // open_menu is emptied and the handler disconnected before the destroy, so a deactivation
        // set off by the destroy cannot come back into this State and queue a second one.
        if (GtkWidget* menu = std::exchange(open_menu, nullptr)) {
            g_signal_handlers_disconnect_by_data(menu, this);
            gtk_widget_destroy(menu);
        }
    }

    // A host that does not draw the menu itself asks us to, at a position on the screen. With no
    // event of ours to start from, the menu is placed at that point rather than at the pointer.
    void popup_menu(int x, int y) {
        close_menu();
        // With no items nothing is shown, but a menu left from an earlier request has been closed
        // by then.
        if (item_count() == 0) return;
        GtkWidget* menu = gtk_menu_new();
        for (int i = 0; i < item_count(); ++i) {
            const auto& item = menu_item(i);
            GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
            gtk_widget_set_sensitive(entry, item.enabled);
            // The index travels inside the pointer value. Index 0 becomes a null pointer, which
            // reads back as 0, so the first item works like the others.
            g_object_set_data(G_OBJECT(entry), "brellwyn-index", GINT_TO_POINTER(i));
            g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* widget, gpointer data) {
                                 static_cast<State*>(data)->choose(
                                     GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "brellwyn-index")));
                             }),
                             this);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        }
        gtk_widget_show_all(menu);
        // The chosen item is activated after the menu deactivates, so the menu goes on the next turn
        // of the loop; from the deactivation on it is no longer the open one.
        g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer data) {
                             auto* state = static_cast<State*>(data);
                             // A menu that has been replaced or already dealt with is ignored.
                             if (state->open_menu != GTK_WIDGET(shell)) return;
                             state->open_menu = nullptr;
                             // This removes the handler on the menu itself. The handlers on its
                             // entries stay connected, so the activation that follows still
                             // reaches choose().
                             g_signal_handlers_disconnect_by_data(shell, state);
                             g_idle_add(
                                 +[](gpointer widget) -> gboolean {
                                     // Destroying the menu ends the entries too, so it has to wait
                                     // until the chosen one has been activated.
                                     gtk_widget_destroy(GTK_WIDGET(widget));
                                     return G_SOURCE_REMOVE;
                                 },
                                 shell);
                         }),
                         this);
        open_menu = menu;
        GdkDisplay* display = gdk_display_get_default();
        GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
        // The pointer is used when neither coordinate is positive. A point such as 0, 500 on the
        // left edge is taken as given.
        if (x <= 0 && y <= 0) {
            // No position from the host: where the pointer is.
            GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
            gdk_window_get_device_position(root, pointer, &x, &y, nullptr);
        }
        // GTK places menus against a rectangle, so the point becomes one of a single pixel. With
        // north-west for both anchors, the menu's top left corner lands on it.
        const GdkRectangle at{x, y, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                               nullptr);
    }

    // Publishes the entry on its connection, once open: the objects, the entry's name and the
    // watch for a tray host.
    void open_on(GDBusConnection* connection);

    void register_with_watcher() {
        // Called when the name is acquired and again when the watcher appears; whichever comes
        // second gets past this line. A watcher that restarts sets off a new registration, as it
        // knows nothing of the earlier one.
        if (!name_acquired || !watcher_present) return;
        g_dbus_connection_call(
            bus, k_watcher_name, "/StatusNotifierWatcher", k_watcher_name, "RegisterStatusNotifierItem",
            g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer) {
                // The reply handler gets no State, so it may run after the entry is gone. A
                // refusal is logged and the entry stays published.
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (reply) g_variant_unref(reply);
                if (error) {
                    warn(fmt::format("the tray host refused the entry: {}", error->message));
                    g_error_free(error);
                }
            },
            nullptr);
    }
};

namespace {

using State = StatusNotifierItem::State;

// Takes the host's calls on the entry. A right click both informs the mouse handler and opens our
// menu, in that order, and an exception from the handler skips the menu. Scroll is answered but
// has no further effect.
void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* state = static_cast<State*>(data);
    // The name and the position where the host wants the menu are read before answering, which
    // releases them.
    const std::string name = method;
    gint32 x = 0;
    gint32 y = 0;
    // Scroll carries an integer and a string, so the type is checked before unpacking, and x and y
    // stay 0 for it.
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)"))) {
        g_variant_get(parameters, "(ii)", &x, &y);
    }
    // Answer first: a handler may end the process, and the host should not wait on us.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    try {
        if (name == "Activate") {
            state->click(MouseButton::Left);
        } else if (name == "SecondaryActivate") {
            state->click(MouseButton::Middle);
        } else if (name == "ContextMenu") {
            state->click(MouseButton::Right);
            state->popup_menu(x, y);
        }
    } catch (const std::exception& error) {
        warn(fmt::format("tray handler failed: {}", error.what()));
    }
}

// Values are read from the spec at the moment the host asks; nothing is cached here. Each result
// is a floating reference that GDBus takes over.
GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                        GError**, gpointer data) {
    auto* state = static_cast<State*>(data);
    const std::string_view name = property;
    const auto empty_pixmaps = [] { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); };
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id")
        return g_variant_new_string(fmt::format("{}-{}", state->app->identifier(), state->id).c_str());
    if (name == "Title") {
        // An entry without a title of its own shows the product name.
        return g_variant_new_string(state->spec.title.value_or(state->app->product_name()).c_str());
    }
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName") {
        return g_variant_new_string("");
    }
    if (name == "IconPixmap") return state->pixmaps();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
    if (name == "ToolTip") {
        // The four parts are icon name, icon pixmaps, title and description. The tooltip text goes
        // into the title place.
        return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), state->spec.tooltip.c_str(), "");
    }
    // False tells the host that a left click is an action of its own, so it sends Activate instead
    // of opening the menu.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    // Without a menu the host gets a path at which open_on() registers nothing.
    if (name == "Menu") return g_variant_new_object_path(state->spec.menu ? k_menu_path : "/NO_DBUSMENU");
    // The properties declared in the XML are all handled above, and GDBus turns away undeclared
    // names itself. This line is reached only if one is added there and not here.
    return nullptr;
}

// The dbusmenu side of the entry. Each branch must answer the invocation exactly once, and the
// answer releases the invocation along with its parameters, so strings borrowed from them must be
// used before that. Ids on the bus are one higher than the indexes State works with.
void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* state = static_cast<State*>(data);
    const std::string_view name = method;
    // The root, id 0, counts as known here because a layout may be asked for it; the branches that
    // need an actual item start at 1.
    const auto known = [state](gint32 id) { return id >= 0 && id <= state->item_count(); };
    if (name == "GetLayout") {
        gint32 parent = 0;
        gint32 depth = 0;
        // The depth is read but not used, and the list of wanted property names is skipped: the
        // answer carries the whole one-level menu with its full properties.
        g_variant_get(parameters, "(ii^a&s)", &parent, &depth, nullptr);
        if (!known(parent)) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "unknown menu id %d", parent);
            return;
        }
        // The revision is the constant 1, which fits a menu that stays as it was published. A menu
        // that changes later would need a rising number and a LayoutUpdated signal, or hosts could
        // go on showing the old one.
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(u@(ia{sv}av))", 1u, state->layout(parent)));
    } else if (name == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        g_variant_get(parameters, "(aias)", &ids, nullptr);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id = 0;
        while (g_variant_iter_next(ids, "i", &id)) {
            // Unknown ids and the root are left out without an error: for ids 0, 1 and 9 with
            // three items, the answer holds item 1 alone.
            if (id >= 1 && id <= state->item_count()) {
                g_variant_builder_add(&out, "(i@a{sv})", id, state->item_properties(id - 1));
            }
        }
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    } else if (name == "GetProperty") {
        gint32 id = 0;
        const gchar* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        if (id < 1 || id > state->item_count()) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "unknown menu id %d", id);
            return;
        }
        // item_properties() returns a floating reference; sinking it makes it ours, so the unref
        // below frees the dictionary.
        GVariant* properties = g_variant_ref_sink(state->item_properties(id - 1));
        // The value found has a reference of its own and outlives the dictionary.
        GVariant* value = g_variant_lookup_value(properties, property, nullptr);
        g_variant_unref(properties);
        if (!value) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "unknown property %s", property);
            return;
        }
        // The reply takes its own reference to the value, so ours still has to be given back
        // afterwards.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
    } else if (name == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        // Compared before answering, because the event name points into the parameters that the
        // answer releases.
        const bool clicked = std::string_view(event) == "clicked";
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Other events, such as hovering, are acknowledged and ignored. An id out of range is
        // answered like the rest and then turned away by choose().
        if (clicked) state->choose(id - 1);
    } else if (name == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        // Clicks are gathered first and run after the reply, so the host does not wait for the
        // handlers.
        std::vector<int> chosen;
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        const gchar* event = nullptr;
        GVariant* payload = nullptr;
        guint32 stamp = 0;
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, &payload, &stamp)) {
            if (id < 1 || id > state->item_count()) {
                // With three items, clicks on ids 1 and 7 put 7 into the error list and index 0
                // into chosen.
                g_variant_builder_add(&errors, "i", id);
            } else if (std::string_view(event) == "clicked") {
                chosen.push_back(id - 1);
            }
            // Each turn of the loop hands out a new reference to the payload, while the event name
            // is merely borrowed.
            g_variant_unref(payload);
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        for (int index : chosen) state->choose(index);
    } else if (name == "AboutToShow") {
        // False says the layout the host already holds is still good, so it need not fetch it
        // again before showing the menu.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        GVariantBuilder updates;
        GVariantBuilder errors;
        g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        // Both lists are empty: no item needs an update, and unknown ids are not reported here.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "unknown method %s", method);
    }
}

// These values describe the menu service as a whole and are the same for every entry, so the State
// pointer is left unnamed.
GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                        GError**, gpointer) {
    const std::string_view name = property;
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
}

// The null in third place is the property setter; the XML declares read access alone, so none is
// needed.
const GDBusInterfaceVTable k_item_vtable = {item_method, item_property, nullptr, {}};
const GDBusInterfaceVTable k_menu_vtable = {menu_method, menu_property, nullptr, {}};

}  // namespace

// Takes over the caller's reference to the connection. The order matters: the objects are
// registered before the name is claimed, and the host is told of the entry only once the name is
// held, so it finds the objects in place when it comes to look.
void StatusNotifierItem::State::open_on(GDBusConnection* connection) {
    bus = connection;
    GError* error = nullptr;
    // With exit-on-close set, GDBus would end the whole process when the bus goes away; losing the
    // tray entry is not worth that.
    g_dbus_connection_set_exit_on_close(bus, FALSE);

    GDBusNodeInfo* info = introspection();
    item_registration = g_dbus_connection_register_object(
        bus, k_item_path, g_dbus_node_info_lookup_interface(info, "org.kde.StatusNotifierItem"),
        &k_item_vtable, this, nullptr, &error);
    // Without the item object there is nothing to show, so the name is not claimed and no host
    // hears of the entry. The connection is kept until the destructor drops it.
    if (item_registration == 0) {
        warn(fmt::format("the tray entry could not be published: {}", error ? error->message : "unknown"));
        g_clear_error(&error);
        return;
    }
    if (spec.menu) {
        menu_registration = g_dbus_connection_register_object(
            bus, k_menu_path, g_dbus_node_info_lookup_interface(info, "com.canonical.dbusmenu"),
            &k_menu_vtable, this, nullptr, &error);
        // A missing menu is not fatal: the entry is still announced, and clicks on it go on
        // working.
        if (menu_registration == 0) {
            warn(fmt::format("the tray menu could not be published: {}", error ? error->message : "unknown"));
            // The error has to be freed and set back to null before the variable could be used for
            // another call.
            g_clear_error(&error);
        }
    }
    // The callbacks come later from the main loop, with this State as their data. The destructor
    // gives up the name to stop them.
    owner_id = g_bus_own_name_on_connection(
        bus, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer data) {
            auto* s = static_cast<State*>(data);
            s->name_acquired = true;
            s->register_with_watcher();
        },
        +[](GDBusConnection*, const gchar* name, gpointer data) {
            auto* s = static_cast<State*>(data);
            // GDBus also calls this when the name could not be had in the first place. The flag is
            // then still false and no loss is reported.
            if (s->name_acquired) warn(fmt::format("lost the bus name {}", name));
            s->name_acquired = false;
        },
        this, nullptr);
    // A tray host that starts later (or restarts) learns of the entry when its watcher appears.
    watcher_watch = g_bus_watch_name_on_connection(
        bus, k_watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            auto* s = static_cast<State*>(data);
            s->watcher_present = true;
            s->register_with_watcher();
        },
        +[](GDBusConnection*, const gchar*, gpointer data) {
            // Clearing the flag makes the next appearance of a watcher count as new, and no
            // registration is sent while there is none.
            static_cast<State*>(data)->watcher_present = false;
        },
        this, nullptr);
}

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<State> state) : m_state(std::move(state)) {}
// Defaulted here and not where the class is declared, because deleting a State needs its full
// definition.
StatusNotifierItem::~StatusNotifierItem() = default;

// Returns before the entry is on the bus; the rest happens in the callback once the connection is
// open. The one error is an interface description that does not parse. Without a session bus the
// caller still gets a valid entry, which shows nowhere. The application object must outlive the
// entry, which keeps a plain pointer to it.
std::expected<std::unique_ptr<StatusNotifierItem>, PlatformError> StatusNotifierItem::create(
    PlatformApp& app, TrayEntrySpec spec, std::string id, unsigned serial) {
    auto state = std::make_unique<State>();
    state->app = &app;
    state->spec = std::move(spec);
    state->id = std::move(id);
    // Process id and serial together make the name unique: process 4242 with serial 1 gives
    // org.kde.StatusNotifierItem-4242-1. The caller must not use a serial twice while its entry
    // lives.
    state->bus_name = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), serial);

    if (!introspection())
        return std::unexpected(PlatformError{PlatformErrorKind::Tray, "bad interface description"});

    // Each entry has a connection of its own, so each can sit at the protocol's fixed object paths.
    // It opens while the start goes on: a bus that is slow to answer would otherwise hold the
    // window back, and the handshake took 4 ms of the main thread before the window was made.
    GError* error = nullptr;
    // Only the address is looked up synchronously; connecting and authenticating happen in the
    // asynchronous call below.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        warn(fmt::format("no session bus, the tray entry shows nowhere: {}",
                         error ? error->message : "unknown"));
        g_clear_error(&error);
        return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(state)));
    }
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, state->opening,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            GError* failure = nullptr;
            GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &failure);
            // Cancelled: the entry, and `data` with it, is gone.
            if (g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                g_error_free(failure);
                return;
            }
            if (!bus) {
                warn(fmt::format("no session bus, the tray entry shows nowhere: {}",
                                 failure ? failure->message : "unknown"));
                g_clear_error(&failure);
                return;
            }
            // The finish call returned a reference of our own, and open_on() takes it over.
            static_cast<State*>(data)->open_on(bus);
        },
        state.get());
    g_free(address);
    // Moving the unique_ptr leaves the State where it is on the heap, so the pointer given to the
    // callback above stays valid.
    return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(state)));
}

}  // namespace brellwyn::platform
