// The plugin commands that need GTK or GDBus: the window module's, the file dialog's open and the
// notifications. Every handler runs on the main thread (the page channel calls them there), and
// every asynchronous answer comes back on it through GLib's main context.
#include <fmt/format.h>

#include <utility>

#include "platform/linux/gtk_app.h"
#include "platform/linux/toolkit.h"
#include "platform/plugin_commands.h"

namespace brellwyn::platform {

namespace {

// --- window ---

// The window the call names with `label`, else the caller's own.
gtk::PageWindowRecord* target_window(PluginCall& call) {
    // A null return means the reply has already been failed here, so a caller only has to stop and
    // must not answer again.
    auto label = optional_string_arg(call, "label");
    if (!label) {
        call.call.reply.fail(label.error());
        return nullptr;
    }
    const std::string name = label->value_or(call.call.window_label);
    // An app that is not the GTK one ends in the same "window not found" answer as an unknown
    // label or a record whose window is null.
    auto* app = dynamic_cast<gtk::GtkApp*>(&call.app);
    auto* record = app ? app->window_record(name) : nullptr;
    if (!record || !record->window) {
        call.call.reply.fail(fmt::format("window not found: {}", name));
        return nullptr;
    }
    return record;
}

// Scales logical pixels to physical ones, widened to 64 bits before the product: 1200 by 800 at
// scale 2 gives a width of 2400 and a height of 1600.
core::JsonValue size_value(int width, int height, int scale) {
    return core::JsonValue(
        core::JsonObject{{"height", core::JsonValue(static_cast<std::int64_t>(height) * scale)},
                         {"width", core::JsonValue(static_cast<std::int64_t>(width) * scale)}});
}

using WindowQuery = std::function<core::JsonValue(gtk::PageWindowRecord&)>;

void add_window_commands(PluginCommandTable& table) {
    // The helper refers to the table only while this function runs. What it stores owns its query,
    // so the handlers do not depend on the helper afterwards.
    auto window_command = [&table](std::string_view command, WindowQuery query) {
        // The key is the full command name: "show" is stored as "plugin:window|show".
        table[fmt::format("plugin:window|{}", command)] = [query = std::move(query)](PluginCall& call) {
            // The queries below use `r.window` unchecked because target_window lets no record
            // without a window through. It does not look at `r.view`.
            if (auto* record = target_window(call)) call.call.reply.answer(query(*record));
        };
    };
    window_command("show", [](gtk::PageWindowRecord& r) {
        gtk_widget_show_all(r.window);
        return core::JsonValue(nullptr);
    });
    window_command("hide", [](gtk::PageWindowRecord& r) {
        gtk_widget_hide(r.window);
        return core::JsonValue(nullptr);
    });
    window_command("set_focus", [](gtk::PageWindowRecord& r) {
        // The page's call brings no event timestamp along, hence GDK_CURRENT_TIME.
        gtk_window_present_with_time(GTK_WINDOW(r.window), GDK_CURRENT_TIME);
        // Raising the window does not by itself put the keyboard in the page, so the view takes
        // the focus within it. A record can have a window and no view.
        if (r.view) gtk_widget_grab_focus(GTK_WIDGET(r.view));
        return core::JsonValue(nullptr);
    });
    window_command("is_visible", [](gtk::PageWindowRecord& r) {
        // This is the widget's own visible flag, so a minimized window still counts as visible.
        // gboolean is an int, and the comparison makes it a real bool for the JSON value.
        return core::JsonValue(gtk_widget_get_visible(r.window) != FALSE);
    });
    window_command("is_focused", [](gtk::PageWindowRecord& r) {
        return core::JsonValue(gtk_window_is_active(GTK_WINDOW(r.window)) != FALSE);
    });
    window_command("title", [](gtk::PageWindowRecord& r) {
        const char* title = gtk_window_get_title(GTK_WINDOW(r.window));
        // GTK gives null for a window that was never titled; the page then gets an empty string.
        return core::JsonValue(title ? title : "");
    });
    window_command("scale_factor", [](gtk::PageWindowRecord& r) {
        return core::JsonValue(static_cast<double>(gtk_widget_get_scale_factor(r.window)));
    });
    // Sizes in physical pixels: the view's area inside, the frame outside.
    window_command("inner_size", [](gtk::PageWindowRecord& r) {
        int width = 0, height = 0;
        // GTK counts in logical pixels here, without the frame; size_value applies the scale.
        gtk_window_get_size(GTK_WINDOW(r.window), &width, &height);
        return size_value(width, height, gtk_widget_get_scale_factor(r.window));
    });
    window_command("outer_size", [](gtk::PageWindowRecord& r) {
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(r.window), &width, &height);
        // There is a GdkWindow only once the widget is realized. Until then the outer size is the
        // same as the inner one.
        if (GdkWindow* gdk = gtk_widget_get_window(r.window)) {
            GdkRectangle frame{};
            gdk_window_get_frame_extents(gdk, &frame);
            width = frame.width;
            height = frame.height;
        }
        return size_value(width, height, gtk_widget_get_scale_factor(r.window));
    });
    window_command("internal_toggle_maximize", [](gtk::PageWindowRecord& r) {
        GtkWindow* window = GTK_WINDOW(r.window);
        // A window of fixed size stays as it is, and the page still gets the plain null answer,
        // not an error.
        if (gtk_window_get_resizable(window)) {
            if (gtk_window_is_maximized(window))
                gtk_window_unmaximize(window);
            else
                gtk_window_maximize(window);
        }
        return core::JsonValue(nullptr);
    });
}

// --- file dialog ---

struct OpenRequest {
    // A copy of the call's reply, because the user answers the dialog long after the command's
    // handler has returned.
    PageReply reply;
    // Decides the shape of the answer: an array of paths, or a single path.
    bool multiple = false;
};

// The answer starts as null and stays so on a cancel, or when a single choice comes back with no
// name.
void answer_open(const OpenRequest& request, GtkNativeDialog* dialog, gint response) {
    core::JsonValue answer(nullptr);
    // Escape and closing the dialog answer other codes than accept: all of them are a cancel.
    if (response == GTK_RESPONSE_ACCEPT) {
        core::JsonArray chosen;
        // Both the list and the names in it belong to the caller: each name is freed once it is
        // taken over, the list cells after the loop.
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* n = names; n; n = n->next) {
            chosen.emplace_back(static_cast<const char*>(n->data));
            g_free(n->data);
        }
        g_slist_free(names);
        // With /tmp/a.txt chosen, a multiple request gets ["/tmp/a.txt"] and a single one gets
        // "/tmp/a.txt".
        if (request.multiple)
            answer = core::JsonValue(std::move(chosen));
        else if (!chosen.empty())
            answer = chosen.front();
    }
    request.reply.answer(answer);
}

void on_open_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes over the request that open_dialog allocated, so it is freed on every way out. The
    // handler must therefore run only once for each request.
    std::unique_ptr<OpenRequest> request(static_cast<OpenRequest*>(data));
    // Exceptions stop here, at the toolkit's callback.
    try {
        answer_open(*request, dialog, response);
    } catch (const std::exception& error) {
        request->reply.fail(fmt::format("plugin:dialog|open failed: {}", error.what()));
    }
    // Drops the reference from the dialog's creation. It has to come after answer_open, which
    // reads the names from the dialog, and it is reached after a caught exception too.
    g_object_unref(dialog);
}

// Only a JSON true counts: a missing key, the text "true" and the number 1 all read as false.
bool bool_option(const core::JsonValue& options, std::string_view key) {
    const auto* value = options.find(key);
    return value && value->is_bool() && value->as_bool();
}

// A value of another type reads as missing, but an empty string counts as given.
std::optional<std::string> string_option(const core::JsonValue& options, std::string_view key) {
    const auto* value = options.find(key);
    if (value && value->is_string()) return value->as_string();
    return std::nullopt;
}

// Returns as soon as the dialog is shown; the reply is sent later by on_open_response. Options
// that are missing or not an object are read as empty, which opens a single-file dialog in the
// home folder.
void open_dialog(PluginCall& call) {
    const core::JsonValue* given = call.args.find("options");
    const core::JsonValue options =
        given && given->is_object() ? *given : core::JsonValue(core::JsonObject{});
    const bool directory = bool_option(options, "directory");
    const bool multiple = bool_option(options, "multiple");
    const auto title = string_option(options, "title");
    auto* app = dynamic_cast<gtk::GtkApp*>(&call.app);
    if (!app) return call.call.reply.fail("the file dialog needs the desktop toolkit");
    // The dialog belongs to the calling window, with no `label` argument as in the window
    // commands. Without a record it opens with no parent.
    auto* record = app->window_record(call.call.window_label);

    // The two null labels at the end leave the accept and cancel buttons with GTK's default texts.
    // The reference created here is released in on_open_response.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title ? title->c_str() : nullptr, record && record->window ? GTK_WINDOW(record->window) : nullptr,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    // Without a starting folder GTK opens on "Recent", where nothing can be chosen.
    const auto start = string_option(options, "defaultPath");
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start ? start->c_str() : g_get_home_dir());
    // Filters match file names, so they are left out when a folder is to be chosen.
    if (const auto* filters = options.find("filters"); filters && filters->is_array() && !directory) {
        for (const auto& f : filters->as_array()) {
            const auto* extensions = f.find("extensions");
            if (!extensions || !extensions->is_array()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            const auto name = string_option(f, "name");
            gtk_file_filter_set_name(filter, name ? name->c_str() : "");
            for (const auto& e : extensions->as_array()) {
                if (!e.is_string()) continue;
                // "png" becomes the pattern "*.png", while "*" stays as it is: "*.*" would hide
                // files without a dot in their name.
                gtk_file_filter_add_pattern(
                    filter, (e.as_string() == "*" ? std::string("*") : "*." + e.as_string()).c_str());
            }
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the filter
        }
    }
    // From here the signal's user data is the only holder of the request, until on_open_response
    // takes it back.
    auto* request = new OpenRequest{call.call.reply, multiple};
    g_signal_connect(chooser, "response", G_CALLBACK(on_open_response), request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// --- notifications ---

constexpr const char* k_notify_name = "org.freedesktop.Notifications";
// The object's path. The service's interface has the same name as its bus name, so on_bus passes
// k_notify_name for both.
constexpr const char* k_notify_path = "/org/freedesktop/Notifications";

// The text is copied out of the error, so the caller frees the error afterwards.
std::string unavailable_text(const GError* error) {
    return fmt::format("desktop notifications are not available: {}",
                       error ? error->message : "no session bus");
}

// One call to the notification service; `answer` turns its success into the page's reply.
struct BusRequest {
    PageReply reply;
    // Kept past the sending for the failure text in on_bus_reply.
    std::string method;
    GVariant* parameters = nullptr;  // floating until sent
    // GDBus checks the reply against this type, so `answer` only ever sees a value of that shape.
    // Just the pointer is kept: it has to outlive both asynchronous steps, as the string literals
    // behind G_VARIANT_TYPE do.
    const GVariantType* reply_type = nullptr;
    std::function<core::JsonValue(GVariant*)> answer;
};

// The last step of a request, which is freed here whatever the outcome.
void on_bus_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BusRequest> request(static_cast<BusRequest*>(data));
    GError* error = nullptr;
    // Null covers an absent service, an error it returned, a timeout and a reply of the wrong
    // type; `error` is set in each case.
    GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!value) {
        request->reply.fail(unavailable_text(error));
        g_error_free(error);
        return;
    }
    try {
        request->reply.answer(request->answer(value));
    } catch (const std::exception& failure) {
        request->reply.fail(fmt::format("{} failed: {}", request->method, failure.what()));
    }
    // The value is ours to release, also when `answer` threw.
    g_variant_unref(value);
}

// The middle step: it owns the request until the call is sent, so the early return without a bus
// frees it.
void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BusRequest> request(static_cast<BusRequest*>(data));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) {
        // Nothing has consumed the parameters yet, so they are still floating. Sinking turns that
        // into a real reference, which the unref then drops.
        if (request->parameters) g_variant_unref(g_variant_ref_sink(request->parameters));
        request->reply.fail(unavailable_text(error));
        if (error) g_error_free(error);
        return;
    }
    // The call below consumes the floating parameters, so the request gives up its pointer to
    // them.
    GVariant* parameters = std::exchange(request->parameters, nullptr);
    // Method and type are read out first because the call's arguments are evaluated in no fixed
    // order: once release() has run, `request` is null and could not be read any more.
    const std::string method = request->method;
    const GVariantType* type = request->reply_type;
    // Ownership of the request passes to on_bus_reply, which also runs with an error if no reply
    // comes within 5000 ms.
    g_dbus_connection_call(bus, k_notify_name, k_notify_path, k_notify_name, method.c_str(), parameters, type,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_bus_reply, request.release());
    // The pending call holds its own reference to the connection.
    g_object_unref(bus);
}

// Takes over floating `parameters`, or null for a method without arguments. The request then
// travels as a raw pointer through on_bus and on_bus_reply, so the main thread waits for neither
// the bus nor the service.
void call_notifications(PageReply reply, std::string method, GVariant* parameters,
                        const GVariantType* reply_type, std::function<core::JsonValue(GVariant*)> answer) {
    auto* request =
        new BusRequest{std::move(reply), std::move(method), parameters, reply_type, std::move(answer)};
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, request);
}

void add_notification_commands(PluginCommandTable& table, const PluginAppInfo& info) {
    // The service's presence stands for the permission: the desktop asks no question of its own.
    auto ask_server = [](PluginCall& call, std::function<core::JsonValue(GVariant*)> answer) {
        // What the service says about itself is not used; it only matters that a reply arrived.
        call_notifications(call.call.reply, "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"),
                           std::move(answer));
    };
    // Without a service the call fails with the unavailable text; it never answers false.
    table["plugin:notification|is_permission_granted"] = [ask_server](PluginCall& call) {
        ask_server(call, [](GVariant*) { return core::JsonValue(true); });
    };
    table["plugin:notification|request_permission"] = [ask_server](PluginCall& call) {
        ask_server(call, [](GVariant*) { return core::JsonValue("granted"); });
    };
    table["plugin:notification|permission_state"] = [ask_server](PluginCall& call) {
        ask_server(call, [](GVariant*) { return core::JsonValue("granted"); });
    };
    // The name is copied into the handler, which runs long after the reference `info` may have
    // ended.
    table["plugin:notification|notify"] = [app_name = info.name](PluginCall& call) {
        const core::JsonValue* options = call.args.find("options");
        if (!options || !options->is_object()) {
            return call.call.reply.fail(fmt::format(
                "invalid args `options` for command `{}`: expected an object with a title", call.command));
        }
        const auto title = string_option(*options, "title");
        if (!title) {
            return call.call.reply.fail(
                fmt::format("invalid args `options` for command `{}`: missing the title", call.command));
        }
        // Body and icon are optional: missing or of another type, they are sent as empty strings.
        const auto body = string_option(*options, "body").value_or("");
        const auto icon = string_option(*options, "icon").value_or("");
        // D-Bus strings must be valid UTF-8; a lone surrogate from the page could make them otherwise.
        for (const std::string* text : {&*title, &body, &icon}) {
            // A NUL is refused as well, since the texts are passed on as C strings and would be
            // cut off at it.
            if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr) ||
                text->find('\0') != std::string::npos) {
                return call.call.reply.fail(fmt::format(
                    "invalid args `options` for command `{}`: the texts must be valid UTF-8", call.command));
            }
        }
        // The arguments are variadic, so their types and order must match the format: name,
        // replaced id, icon, title, body, actions, hints, timeout. Id 0 replaces no earlier
        // notification, the two nulls make an empty array and an empty dictionary, and -1 leaves
        // the display time to the service.
        GVariant* parameters = g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0U, icon.c_str(),
                                             title->c_str(), body.c_str(), nullptr, nullptr, -1);
        // The id the service returns is dropped. The page's null means that the notification was
        // accepted, not that the user reacted to it.
        call_notifications(call.call.reply, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                           [](GVariant*) { return core::JsonValue(nullptr); });
    };
}

}  // namespace

namespace backend {

// `info` is needed only during this call, as the one handler that uses it keeps a copy of the
// name.
void add_toolkit_plugin_commands(PluginCommandTable& table, const PluginAppInfo& info) {
    add_window_commands(table);
    table["plugin:dialog|open"] = [](PluginCall& call) { open_dialog(call); };
    add_notification_commands(table, info);
}

}  // namespace backend

}  // namespace brellwyn::platform
