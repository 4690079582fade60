/*
 * Answers the page's admitted "plugin:" calls through a table from full command name to handler.
 * install_plugin_commands wires one gate and one PluginCommands into the builder; for each call,
 * handle asks the gate again, splits the name, checks that the arguments are an object and runs
 * the handler, which reads its arguments and replies. The event handlers share one EventListeners,
 * which a listen call also puts into the app's shared state so that emit_shell_event can reach the
 * page. A page load drops that window's subscriptions.
 */
#include "platform/plugin_commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/log.h"
#include "platform/autostart_entry.h"
#include "platform/link_rules.h"
#include "platform/page_scripts.h"
#include "platform/plugins.h"

namespace brellwyn::platform {

namespace {

// For the key "event" of the command "listen" this gives: invalid args `event` for command
// `listen`: command listen missing required key event.
std::string missing_key_text(const PluginCall& call, std::string_view key) {
    return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                       call.command, call.command, key);
}

std::string wrong_type_text(const PluginCall& call, std::string_view key, const core::JsonValue& value,
                            std::string_view expected) {
    return fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected {}", key, call.command,
                       core::describe_json_value(value), expected);
}

// --- event ---

void add_event_commands(PluginCommandTable& table, const std::shared_ptr<EventListeners>& events) {
    // The four event commands read their event name through this, so a malformed name is refused
    // before the listener list is touched.
    auto event_arg = [](const PluginCall& call) -> std::expected<std::string, std::string> {
        auto event = string_arg(call, "event");
        if (!event) return event;
        if (!valid_event_name(*event)) {
            return std::unexpected(
                fmt::format("invalid args `event` for command `{}`: the event name may hold only letters, "
                            "digits, `-`, `/`, "
                            "`:` and `_`",
                            call.command));
        }
        return event;
    };
    // An absent payload goes out as null. The call succeeds even when `targets` is empty: an event
    // nobody listens to is not an error.
    auto deliver = [](PluginCall& call, const std::vector<EventListeners::Target>& targets) {
        const core::JsonValue* payload = call.args.find("payload");
        const core::JsonValue value = payload ? *payload : core::JsonValue(nullptr);
        for (const auto& target : targets) call.app.emit_to_page(target.window_label, target.handler, value);
        call.call.reply.answer(nullptr);
    };

    // The handler holds its own reference to the listeners, so they live at least as long as the
    // table entry does.
    table["plugin:event|listen"] = [events, event_arg](PluginCall& call) {
        auto event = event_arg(call);
        if (!event) return call.call.reply.fail(event.error());
        auto handler = u64_arg(call, "handler");
        if (!handler) return call.call.reply.fail(handler.error());
        // The shell's own events find the listeners there (the first stored stays).
        call.app.put_shared_state(events);
        // The id in the answer is what the page must hand back as "eventId" to unlisten.
        call.call.reply.answer(
            core::JsonValue(events->listen(std::move(*event), call.call.window_label, *handler)));
    };
    table["plugin:event|unlisten"] = [events, event_arg](PluginCall& call) {
        auto event = event_arg(call);
        if (!event) return call.call.reply.fail(event.error());
        auto id = u64_arg(call, "eventId");
        if (!id) return call.call.reply.fail(id.error());
        // An id that is unknown, or belongs to another event, removes nothing, and the call still
        // succeeds.
        events->unlisten(*event, *id);
        call.call.reply.answer(nullptr);
    };
    table["plugin:event|emit"] = [events, event_arg, deliver](PluginCall& call) {
        auto event = event_arg(call);
        if (!event) return call.call.reply.fail(event.error());
        deliver(call, events->targets(*event, std::nullopt));
    };
    table["plugin:event|emit_to"] = [events, event_arg, deliver](PluginCall& call) {
        auto event = event_arg(call);
        if (!event) return call.call.reply.fail(event.error());
        // The target is a window label, or an object naming one; the kind "Any" reaches every window.
        const core::JsonValue* target = call.args.find("target");
        // Left unset only for an object of kind "Any" without a string label, which then means all
        // windows. A label wins over the kind: {"kind": "Any", "label": "main"} reaches "main"
        // alone.
        std::optional<std::string> label;
        if (target && target->is_string()) {
            label = target->as_string();
        } else if (target && target->is_object()) {
            const auto* kind = target->find("kind");
            const auto* named = target->find("label");
            if (named && named->is_string()) {
                label = named->as_string();
            } else if (!(kind && kind->is_string() && kind->as_string() == "Any")) {
                // An object such as {"kind": "Window"} with no label is refused here; falling
                // through would leave the label unset and broadcast the event.
                return call.call.reply.fail(wrong_type_text(call, "target", *target, "a window label"));
            }
        } else {
            // An absent target is reported as a missing key, while null or a number is reported as
            // the wrong type.
            return call.call.reply.fail(target ? wrong_type_text(call, "target", *target, "a window label")
                                               : missing_key_text(call, "target"));
        }
        // The view handed to targets points into `label`, which stays alive until the call is
        // done.
        deliver(call,
                events->targets(*event, label ? std::optional<std::string_view>(*label) : std::nullopt));
    };
}

// --- app ---

void add_app_commands(PluginCommandTable& table, const PluginAppInfo& info) {
    // The text is copied into the handler, so `info` need not outlive the building of the table.
    table["plugin:app|version"] = [v = info.version](PluginCall& call) {
        call.call.reply.answer(core::JsonValue(v));
    };
    table["plugin:app|name"] = [v = info.name](PluginCall& call) {
        call.call.reply.answer(core::JsonValue(v));
    };
    table["plugin:app|identifier"] = [v = info.identifier](PluginCall& call) {
        call.call.reply.answer(core::JsonValue(v));
    };
}

// --- system open and URL opener ---

// A clicked link's page drops the answer, so a failed opener is told on standard error as well, as
// the shell's own open commands tell it.
void report_open_failure(std::string_view operation, std::string_view text) {
    core::write_stderr(fmt::format("[browser] {} returned Err: {}\n", operation, text));
}

void add_link_commands(PluginCommandTable& table) {
    table["plugin:shell|open"] = [](PluginCall& call) {
        auto path = string_arg(call, "path");
        if (!path) return call.call.reply.fail(path.error());
        // There are two layers to test: `!with` means the value was neither a string nor null, and
        // `*with` then tells whether a program was named.
        auto with = optional_string_arg(call, "with");
        if (!with) return call.call.reply.fail(with.error());
        // A program named by the page would let it choose what runs; only the default handler opens.
        if (*with)
            return call.call.reply.fail(
                fmt::format("opening with a named program ({}) is not allowed", **with));
        // The check must come before open_uri, which hands the path to the system. A refusal goes
        // to the page only; a failed opening is also written to standard error.
        if (auto allowed = check_shell_open(*path); !allowed) return call.call.reply.fail(allowed.error());
        if (auto opened = SystemOpenPlugin::open_uri(*path); !opened) {
            report_open_failure("shell.open", opened.error().text());
            return call.call.reply.fail(opened.error().text());
        }
        call.call.reply.answer(nullptr);
    };
    table["plugin:opener|open_url"] = [](PluginCall& call) {
        auto url = string_arg(call, "url");
        if (!url) return call.call.reply.fail(url.error());
        auto with = optional_string_arg(call, "with");
        if (!with) return call.call.reply.fail(with.error());
        // The verdict depends on the scopes gathered from the entries that admitted this very
        // call, so it must be asked per call and before anything is opened.
        if (auto allowed = check_opener_url(call.scopes(), *url, *with); !allowed) {
            return call.call.reply.fail(allowed.error());
        }
        if (auto opened = UrlOpenerPlugin::open_url(*url); !opened) {
            report_open_failure("opener.open_url", opened.error().text());
            return call.call.reply.fail(opened.error().text());
        }
        call.call.reply.answer(nullptr);
    };
}

// --- start at log-on ---

void add_autostart_commands(PluginCommandTable& table, const PluginAppInfo& info) {
    // The path is worked out on each call and not when the table is built, so a failure to find it
    // rejects that one call and leaves the other commands working.
    auto entry = [identifier = info.identifier]() { return autostart_entry_path(identifier); };
    table["plugin:autostart|enable"] = [entry, name = info.name, exe = info.executable](PluginCall& call) {
        auto path = entry();
        if (!path) return call.call.reply.fail(path.error());
        // An empty path in the app info stands for the running program, looked up when the page
        // enables the entry.
        const auto program = exe.empty() ? own_executable_path() : exe;
        if (auto done = enable_autostart(*path, name, program); !done)
            return call.call.reply.fail(done.error());
        call.call.reply.answer(nullptr);
    };
    table["plugin:autostart|disable"] = [entry](PluginCall& call) {
        auto path = entry();
        if (!path) return call.call.reply.fail(path.error());
        if (auto done = disable_autostart(*path); !done) return call.call.reply.fail(done.error());
        call.call.reply.answer(nullptr);
    };
    table["plugin:autostart|is_enabled"] = [entry](PluginCall& call) {
        auto path = entry();
        if (!path) return call.call.reply.fail(path.error());
        // A disabled entry is a successful answer of false; the call is rejected only when the
        // entry's path cannot be worked out.
        call.call.reply.answer(core::JsonValue(autostart_enabled(*path)));
    };
}

}  // namespace

// Null counts as the wrong type here, not as a missing key, and an empty string is accepted;
// callers that care must check for it themselves.
std::expected<std::string, std::string> string_arg(const PluginCall& call, std::string_view key) {
    const core::JsonValue* value = call.args.find(key);
    if (!value) return std::unexpected(missing_key_text(call, key));
    if (!value->is_string()) return std::unexpected(wrong_type_text(call, key, *value, "a string"));
    return value->as_string();
}

std::expected<std::optional<std::string>, std::string> optional_string_arg(const PluginCall& call,
                                                                           std::string_view key) {
    const core::JsonValue* value = call.args.find(key);
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return std::unexpected(wrong_type_text(call, key, *value, "a string"));
    return std::optional<std::string>(value->as_string());
}

std::expected<std::uint64_t, std::string> u64_arg(const PluginCall& call, std::string_view key) {
    const core::JsonValue* value = call.args.find(key);
    if (!value) return std::unexpected(missing_key_text(call, key));
    if (value->is_number()) {
        // Only a number held as an unsigned 64-bit integer passes. One held in another form is
        // refused, not converted, so a handler or event id is never rounded or wrapped.
        if (const auto* u = std::get_if<std::uint64_t>(&value->as_number().value)) return *u;
    }
    return std::unexpected(wrong_type_text(call, key, *value, "an unsigned integer"));
}

std::string not_available_text(std::string_view name) {
    return fmt::format("{} is not available in this build", name);
}

// The ranges are spelled out so that the result does not depend on the locale, and bytes of
// non-ASCII characters fall outside all of them. "user:saved-1" passes; "user.saved" fails at the
// dot.
bool valid_event_name(std::string_view event) {
    if (event.empty()) return false;
    return std::all_of(event.begin(), event.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '/' || c == ':' || c == '_';
    });
}

// Taking the id and appending under one lock keeps the list in id order, which is the order of
// delivery. Equal subscriptions are not merged: a handler that listens twice gets two ids and is
// called twice per event.
std::uint64_t EventListeners::listen(std::string event, std::string window_label, std::uint64_t handler) {
    std::lock_guard lock(m_mutex);
    const std::uint64_t id = m_next_id++;
    m_listeners.push_back(Listener{id, std::move(event), Target{std::move(window_label), handler}});
    return id;
}

// Both the id and the event must match, so an id sent with the wrong event name cannot drop
// another event's subscription.
void EventListeners::unlisten(std::string_view event, std::uint64_t event_id) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_listeners, [&](const Listener& l) { return l.id == event_id && l.event == event; });
}

// The id counter is not reset, so an id kept from the replaced page cannot match a subscription
// made by the new one.
void EventListeners::forget_window(std::string_view window_label) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_listeners, [&](const Listener& l) { return l.target.window_label == window_label; });
}

// Returns copies, so callers emit after the lock is released and a slow emit cannot hold up listen
// or unlisten. A subscription dropped in between may therefore still be called once.
std::vector<EventListeners::Target> EventListeners::targets(std::string_view event,
                                                            std::optional<std::string_view> window) const {
    std::lock_guard lock(m_mutex);
    std::vector<Target> out;
    for (const auto& l : m_listeners) {
        if (l.event == event && (!window || l.target.window_label == *window)) out.push_back(l.target);
    }
    return out;
}

void emit_shell_event(PlatformApp& app, std::string_view event, const core::JsonValue& payload) {
    const auto events = app.find_shared_state<EventListeners>();
    if (!events) return;
    // The event name is not checked here. The listen command refuses malformed names, so such an
    // event finds no listener that was added through it.
    for (const auto& target : events->targets(event, std::nullopt))
        app.emit_to_page(target.window_label, target.handler, payload);
}

// The listeners must exist before add_event_commands copies the pointer to them into its handlers.
// A null gate is accepted here; handle then refuses each call.
PluginCommands::PluginCommands(std::shared_ptr<const AclPluginCallGate> gate, const PluginAppInfo& info)
    : m_gate(std::move(gate)), m_events(std::make_shared<EventListeners>()) {
    add_event_commands(m_handlers, m_events);
    add_app_commands(m_handlers, info);
    add_link_commands(m_handlers);
    add_autostart_commands(m_handlers, info);
    backend::add_toolkit_plugin_commands(m_handlers, info);
}

// The keys come out sorted, since the table is an ordered map.
std::vector<std::string> PluginCommands::implemented_keys() const {
    std::vector<std::string> keys;
    for (const auto& [key, handler] : m_handlers) keys.push_back(key);
    return keys;
}

bool PluginCommands::handle(PlatformApp& app, PageCall& call) {
    // The gate has admitted the call; asking again yields the admitting entries for the scopes, and
    // keeps a handler installed without this gate from running anything.
    std::expected<std::vector<const CommandAccessEntry*>, std::string> admitted =
        std::unexpected(acl_refusal_text(call.name));
    // `admitted` starts as a refusal, so without a gate the call is rejected. That also means
    // m_gate is not null where its list is used further down.
    if (m_gate) admitted = m_gate->admit(call);
    if (!admitted) {
        call.reply.fail(std::move(admitted.error()));
        return true;
    }
    const auto* args = std::get_if<core::JsonValue>(&call.args);
    const std::string_view name = call.name;
    const auto bar = name.find('|');
    // 7 is the length of "plugin:". For "plugin:event|listen" the bar is at 12, so the plugin is
    // the 5 characters from 7, "event", and the command starts at 13, "listen". Both are views
    // into call.name, which must stay unchanged while the handler runs.
    const std::string_view plugin = name.substr(7, bar - 7);
    const std::string_view command = name.substr(bar + 1);
    // Ensures the object that the argument readers count on. It comes before the lookup, so bad
    // arguments are reported even for a command this build lacks.
    if (!args || !args->is_object()) {
        call.reply.fail(fmt::format("invalid args for command `{}`: expected an object", command));
        return true;
    }
    // The table is keyed by the full name, not by the split parts; its transparent comparison
    // takes the view without building a string.
    const auto it = m_handlers.find(name);
    if (it == m_handlers.end()) {
        call.reply.fail(not_available_text(name));
        return true;
    }
    PluginCall plugin_call{app, call, plugin, command, *args, m_gate->list(), std::move(*admitted)};
    // A standard exception from a handler becomes the call's rejection and does not travel up into
    // the code that delivered the call.
    try {
        it->second(plugin_call);
    } catch (const std::exception& error) {
        call.reply.fail(fmt::format("{} failed: {}", name, error.what()));
    }
    return true;
}

void install_plugin_commands(ShellAppBuilder& builder, std::shared_ptr<const CommandAccessList> list,
                             const PluginAppInfo& info) {
    // The builder and PluginCommands get the same gate, so the check in front and the second one
    // in handle decide from the same list.
    auto gate = std::make_shared<const AclPluginCallGate>(std::move(list));
    auto commands = std::make_shared<PluginCommands>(gate, info);
    builder.set_plugin_call_gate(gate);
    builder.set_plugin_command_handler(
        [commands](PlatformApp& app, PageCall& call) { return commands->handle(app, call); });
    builder.set_plugin_page_scripts([](const Plugin& plugin) { return plugin_page_script(plugin); });
    // Shares the `commands` object with the command handler above, so a page load clears the very
    // subscriptions that listen calls added. The two captured pointers keep that object alive.
    builder.set_page_load_handler(
        [commands](PlatformApp&, const std::string& window_label) { commands->page_loaded(window_label); });
}

}  // namespace brellwyn::platform
