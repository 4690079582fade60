// The permission check in front of the plugins and the plugin commands behind it, driven through
// the real page-call routing with the shell's resolved grant and a stand-in backend whose main
// thread is the test's own.
#include "platform/plugin_commands.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/acl_gate.h"
#include "platform/app_internals.h"
#include "platform/autostart_entry.h"
#include "platform/linux/autostart_desktop_entry.h"
#include "platform/page_scripts.h"
#include "platform/plugins.h"
#include "shell/permissions.h"
#include "support/env.h"
#include "support/files.h"

namespace brellwyn::platform {
namespace {

// Backend without a toolkit. The window and tray calls succeed without doing anything, so a test
// failure points at the routing or a plugin and not at the desktop. The only effect kept is the
// emitted script text, which the event tests compare.
class StandInApp final : public PlatformApp {
public:
    std::vector<std::string> scripts;  // "label: script" of every emitted event

protected:
    // There is no second thread to wake: the tests call into the routing directly and read the
    // result once it returns.
    void wake_main_thread_impl() override {}
    std::expected<void, PlatformError> show_window_impl(const std::string&) override { return {}; }
    std::expected<void, PlatformError> focus_window_impl(const std::string&) override { return {}; }
    void request_exit_impl(int) override {}
    std::expected<std::string, PlatformError> add_tray_impl(TrayEntrySpec) override { return "tray-1"; }
    // Scripts are kept in the order they were emitted, with the window label in front, so one
    // comparison checks the receiver, the content and the order.
    void emit_to_page_impl(const std::string& label, const std::string& script) override {
        scripts.push_back(label + ": " + script);
    }
};

// Keeps the answer of one page call. The delivered flag is separate from ok because both a refused
// call and an unanswered one leave ok false. A second delivery would overwrite the first, so use a
// fresh sink for each call.
struct RecordingSink final : PageReply::Sink {
    bool delivered = false;
    bool ok = false;
    std::string payload;
    void deliver(bool answer_ok, std::string text) override {
        delivered = true;
        ok = answer_ok;
        payload = std::move(text);
    }
};

// Resolves the shell's grant for its pages as the permission code does, not from a list written
// for the test. The static is initialised once per process and the result is shared as const, so
// the channels can use it without affecting one another.
std::shared_ptr<const CommandAccessList> page_list() {
    static const auto list = [] {
        auto resolved = shell::resolve_grants(shell::build_permission_catalogs(), shell::page_grants());
        EXPECT_TRUE(resolved.has_value());
        return std::make_shared<const CommandAccessList>(std::move(*resolved));
    }();
    return list;
}

// The answer as "ok <json>" or "error <text>"; "unanswered" when nothing came back.
struct Channel {
    // The members are built in the order they are declared: commands takes gate in its
    // initialiser, so gate has to stay above it.
    StandInApp app;
    std::shared_ptr<AclPluginCallGate> gate = std::make_shared<AclPluginCallGate>(page_list());
    // The space in the program path matters: the autostart test expects it inside a quoted Exec
    // value. The name, version and identifier come back word for word from the plugin:app
    // commands.
    PluginCommands commands{
        gate, PluginAppInfo{"Brellwyn", "0.7.3", "com.brellwyn.app", "/opt/Brell wyn/brellwyn"}};
    ChannelHandlers handlers;
    std::vector<std::string> shell_commands;

    Channel() {
        // The routing and the plugin commands share this one gate object, so both decide by the
        // same access list.
        handlers.gate = gate;
        // The handlers capture this, so a Channel has to stay where it was constructed. In a copy
        // they would still reach into the first object.
        handlers.plugin_command = [this](PlatformApp& a, PageCall& c) { return commands.handle(a, c); };
        // Stands for the shell's own commands. It takes whatever name it is given, notes it and
        // answers null, so "ok null" together with an entry in shell_commands shows that a call
        // was routed here.
        handlers.command = [this](PlatformApp&, PageCall& c) {
            shell_commands.push_back(c.name);
            c.reply.answer(nullptr);
            return true;
        };
    }

    // Sends one page call through dispatch_page_call and reads the sink straight after it returns.
    // An answer that came only later would therefore read as "unanswered". By default the call
    // comes from the window "morning" at the app's own origin, which the grant admits; tests
    // override these two to provoke a refusal.
    std::string call(std::string name, const std::string& args_json = "{}",
                     const std::string& window = "morning", const std::string& origin = "brellwyn://app") {
        auto sink = std::make_shared<RecordingSink>();
        PageCall page_call;
        page_call.name = std::move(name);
        auto args = core::parse_json(args_json);
        // Arguments that do not parse fail the test here and show the text, but the call still
        // goes on with a default JSON value.
        EXPECT_TRUE(args.has_value()) << args_json;
        page_call.args = args ? *args : core::JsonValue();
        page_call.window_label = window;
        page_call.webview_label = window;
        page_call.origin = origin;
        page_call.page_url = origin + "/index.html";
        page_call.reply = PageReply(sink);
        dispatch_page_call(app, handlers, page_call);
        // This has to come before ok is looked at, since ok starts as false and a missing answer
        // would otherwise look like an error with no text.
        if (!sink->delivered) return "unanswered";
        return (sink->ok ? "ok " : "error ") + sink->payload;
    }
};

// The refusal as the page sees it: the gate's own message behind the "error " prefix that
// Channel::call puts on a failed answer.
std::string refusal(std::string_view name) {
    return "error Command " + std::string(name) + " not allowed by ACL";
}

// Compares three things: the commands with code behind them, the list below, and the commands the
// grant admits. Each granted command must either be in the list or answer that it is not
// available, so a page gets a clear error and not silence.
TEST(PluginCommands, EveryGrantedCommandIsImplementedOrSaysItIsNotAvailable) {
    const std::set<std::string> implemented = {
        "plugin:app|identifier",
        "plugin:app|name",
        "plugin:app|version",
        "plugin:autostart|disable",
        "plugin:autostart|enable",
        "plugin:autostart|is_enabled",
        "plugin:dialog|open",
        "plugin:event|emit",
        "plugin:event|emit_to",
        "plugin:event|listen",
        "plugin:event|unlisten",
        "plugin:notification|is_permission_granted",
        "plugin:notification|notify",
        "plugin:notification|permission_state",
        "plugin:notification|request_permission",
        "plugin:opener|open_url",
        "plugin:shell|open",
        "plugin:window|hide",
        "plugin:window|inner_size",
        "plugin:window|internal_toggle_maximize",
        "plugin:window|is_focused",
        "plugin:window|is_visible",
        "plugin:window|outer_size",
        "plugin:window|scale_factor",
        "plugin:window|set_focus",
        "plugin:window|show",
        "plugin:window|title",
    };
    Channel channel;
    const auto keys = channel.commands.implemented_keys();
    // The comparison goes through a set, so the order in which implemented_keys returns its keys
    // does not matter.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), implemented);
    std::size_t not_available = 0;
    // The remaining granted commands are really called, with an empty argument object. The exact
    // text proves that the call passed the check, since a refusal by the gate reads differently.
    for (const auto& [key, entries] : page_list()->allowed) {
        if (implemented.contains(key)) continue;
        EXPECT_EQ(channel.call(key), "error " + key + " is not available in this build");
        ++not_available;
    }
    // The grant holds 123 commands and the list above 27, so 96 must answer as not available.
    // Implementing a granted command means adding it to the list, and the expected number follows
    // by itself. Widening or narrowing the grant means changing 123.
    EXPECT_EQ(not_available, 123u - implemented.size());
    // Nothing is implemented that the grant does not admit.
    for (const auto& key : implemented) EXPECT_TRUE(page_list()->allowed.contains(key)) << key;
}

// Shows that the window, the origin and the exact command name are judged before a plugin sees the
// call. The same command, plugin:app|version, is admitted for "morning" at the app's origin and
// refused when either one changes.
TEST(PluginCommands, TheCheckComesBeforeAnyPlugin) {
    struct Case {
        std::string name, window, origin, expected;
    };
    // Names with no command part, with an extra part or in another letter case are refused like
    // commands that were not granted, so matching is exact. plugin:menu|new is the counterpart: it
    // is granted but has no code, so it gets past the check and fails with the other message.
    // get_bootstrap_state has no plugin prefix and reaches the shell's handler even from
    // "another", because this gate stands only before plugin calls.
    const std::vector<Case> cases = {
        {"plugin:app|version", "morning", "brellwyn://app", R"(ok "0.7.3")"},
        {"plugin:app|name", "morning", "brellwyn://app", R"(ok "Brellwyn")"},
        {"plugin:app|identifier", "morning", "brellwyn://app", R"(ok "com.brellwyn.app")"},
        {"plugin:app|version", "another", "brellwyn://app", refusal("plugin:app|version")},
        {"plugin:app|version", "morning", "https://evil.example", refusal("plugin:app|version")},
        {"plugin:window|close", "morning", "brellwyn://app", refusal("plugin:window|close")},
        {"plugin:window|start_dragging", "morning", "brellwyn://app",
         refusal("plugin:window|start_dragging")},
        {"plugin:dialog|confirm", "morning", "brellwyn://app", refusal("plugin:dialog|confirm")},
        {"plugin:dialog|message", "morning", "brellwyn://app", refusal("plugin:dialog|message")},
        {"plugin:dialog|save", "morning", "brellwyn://app", refusal("plugin:dialog|save")},
        {"plugin:global-shortcut|register", "morning", "brellwyn://app",
         refusal("plugin:global-shortcut|register")},
        {"plugin:vault|destroy", "morning", "brellwyn://app", refusal("plugin:vault|destroy")},
        {"plugin:shell|execute", "morning", "brellwyn://app", refusal("plugin:shell|execute")},
        {"plugin:opener|open_path", "morning", "brellwyn://app", refusal("plugin:opener|open_path")},
        {"plugin:app", "morning", "brellwyn://app", refusal("plugin:app")},
        {"plugin:", "morning", "brellwyn://app", refusal("plugin:")},
        {"plugin:app|version|x", "morning", "brellwyn://app", refusal("plugin:app|version|x")},
        {"plugin:APP|version", "morning", "brellwyn://app", refusal("plugin:APP|version")},
        {"plugin:menu|new", "morning", "brellwyn://app",
         "error plugin:menu|new is not available in this build"},
        {"get_bootstrap_state", "another", "brellwyn://app", "ok null"},
    };
    Channel channel;
    for (const auto& c : cases) {
        EXPECT_EQ(channel.call(c.name, "{}", c.window, c.origin), c.expected) << c.name << " " << c.window;
    }
    // Exactly one name reached the shell's handler, so no refused or malformed plugin name fell
    // through to it.
    EXPECT_EQ(channel.shell_commands, std::vector<std::string>{"get_bootstrap_state"});

    // The gate alone: a page of another origin is refused even where the channel would let it by.
    PageCall remote;
    remote.name = "plugin:app|version";
    remote.window_label = remote.webview_label = "morning";
    remote.origin = "https://evil.example";
    EXPECT_EQ(channel.gate->check(remote).error(), "Command plugin:app|version not allowed by ACL");
    // Only the origin changes between the two checks, so it alone decided the refusal above.
    remote.origin = "brellwyn://app";
    // This is an ASSERT because the next line dereferences the result of the same call.
    ASSERT_TRUE(channel.gate->admit(remote).has_value());
    EXPECT_EQ(channel.gate->admit(remote)->size(), 1u);
}

// Malformed arguments to a granted command must bring back a message that names the command and,
// where one key is at fault, that key. The command appears by its short name, listen, without the
// plugin prefix.
TEST(PluginCommands, ArgumentsOfTheWrongShapeGetTheCommandsOwnError) {
    Channel channel;
    // A byte array where an object belongs.
    auto sink = std::make_shared<RecordingSink>();
    // The call is put together by hand because Channel::call can only send parsed JSON, and this
    // case needs the byte form of the arguments.
    PageCall bytes;
    bytes.name = "plugin:event|listen";
    bytes.args = std::vector<std::uint8_t>{1, 2};
    bytes.window_label = bytes.webview_label = "morning";
    bytes.origin = "brellwyn://app";
    bytes.reply = PageReply(sink);
    dispatch_page_call(channel.app, channel.handlers, bytes);
    EXPECT_EQ(sink->payload, "invalid args for command `listen`: expected an object");

    // Each case has a single fault, so the table does not settle which one is reported first when
    // there are several. A missing key, a wrong type and a value that breaks a rule have different
    // wordings. An empty event name gets the same message as one with a space in it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"event":"card-update"})",
         "error invalid args `handler` for command `listen`: command listen missing required key handler"},
        {R"({"event":"card-update","handler":-1})",
         "error invalid args `handler` for command `listen`: invalid type: integer `-1`, expected an "
         "unsigned integer"},
        {R"({"event":"card update","handler":1})",
         "error invalid args `event` for command `listen`: the event name may hold only letters, digits, "
         "`-`, `/`, "
         "`:` and `_`"},
        {R"({"event":"","handler":1})",
         "error invalid args `event` for command `listen`: the event name may hold only letters, digits, "
         "`-`, `/`, "
         "`:` and `_`"},
        {R"({"event":7,"handler":1})",
         "error invalid args `event` for command `listen`: invalid type: integer `7`, expected a string"},
    };
    for (const auto& [args, expected] : cases)
        EXPECT_EQ(channel.call("plugin:event|listen", args), expected) << args;
}

// Follows subscriptions through one channel, and the steps build on each other: listener numbers
// are handed out in order of the listen calls, so adding or moving a listen changes the eventId
// values used further down.
TEST(PluginCommands, EventsReachTheListenersOfTheirWindow) {
    Channel channel;
    // Builds the expected script text. The script tests for the channel object before using it, so
    // a page that lacks the object ignores the event and raises no error.
    auto emit_script = [](const std::string& label, int handler, const std::string& payload) {
        return label + ": window.__BRELLWYN_CHANNEL__ && window.__BRELLWYN_CHANNEL__.emit(" +
               std::to_string(handler) + ", " + payload + ");";
    };
    // The shell's own event before any page listens reaches nobody.
    emit_shell_event(channel.app, "card-update", core::JsonValue(1));
    EXPECT_TRUE(channel.app.scripts.empty());
    // The answer is the subscription's number, counted from 1 across event names. It is not the
    // handler number: here handler 5 gets number 1. Emitted scripts carry the handler number,
    // while unlisten asks for the subscription number.
    EXPECT_EQ(channel.call("plugin:event|listen", R"({"event":"card-update","handler":5})"), "ok 1");
    EXPECT_EQ(channel.call("plugin:event|listen", R"({"event":"other","handler":6})"), "ok 2");
    EXPECT_EQ(channel.call("plugin:event|emit", R"({"event":"card-update","payload":{"n":1}})"), "ok null");
    // An emit without a payload hands the listener null.
    EXPECT_EQ(channel.call("plugin:event|emit", R"({"event":"card-update"})"), "ok null");
    // The shell's own event takes the same road, to that event's listeners only.
    emit_shell_event(channel.app, "other", core::JsonValue(true));
    // The whole list is compared, which also shows that the shell event sent before anybody
    // listened was not kept back and delivered late.
    EXPECT_EQ(channel.app.scripts, (std::vector<std::string>{emit_script("morning", 5, R"({"n":1})"),
                                                             emit_script("morning", 5, "null"),
                                                             emit_script("morning", 6, "true")}));
    channel.app.scripts.clear();

    // The number is how many scripts the target should produce. Only "morning" listens to
    // card-update, once, so a target that covers it gives 1 and one naming "another" gives 0. The
    // targets are pasted into the arguments as raw JSON, so the plain labels bring their own
    // quotes.
    const std::vector<std::pair<std::string, std::size_t>> targets = {
        {R"("another")", 0},
        {R"("morning")", 1},
        {R"({"kind":"WebviewWindow","label":"morning"})", 1},
        {R"({"kind":"Any"})", 1},
        {R"({"kind":"AnyLabel","label":"another"})", 0},
    };
    for (const auto& [target, delivered] : targets) {
        EXPECT_EQ(channel.call("plugin:event|emit_to",
                               R"({"event":"card-update","payload":2,"target":)" + target + "}"),
                  "ok null");
        EXPECT_EQ(channel.app.scripts.size(), delivered) << target;
        // Clearing after each target makes the size count that target alone. It also leaves the
        // list empty for the unlisten steps below.
        channel.app.scripts.clear();
    }
    EXPECT_EQ(channel.call("plugin:event|emit_to", R"({"event":"card-update","target":3})"),
              "error invalid args `target` for command `emit_to`: invalid type: integer `3`, expected a "
              "window label");

    // Unlistening with another event's name leaves the subscription alone.
    EXPECT_EQ(channel.call("plugin:event|unlisten", R"({"event":"other","eventId":1})"), "ok null");
    EXPECT_EQ(channel.call("plugin:event|emit", R"({"event":"card-update"})"), "ok null");
    EXPECT_EQ(channel.app.scripts.size(), 1u);
    EXPECT_EQ(channel.call("plugin:event|unlisten", R"({"event":"card-update","eventId":1})"), "ok null");
    // Removing a subscription that is already gone is no error.
    EXPECT_EQ(channel.call("plugin:event|unlisten", R"({"event":"card-update","eventId":1})"), "ok null");
    EXPECT_EQ(channel.call("plugin:event|emit", R"({"event":"card-update"})"), "ok null");
    // Still the one script from before the removal: the last emit added nothing.
    EXPECT_EQ(channel.app.scripts.size(), 1u);

    // A new page in the window drops the old page's subscriptions; other windows keep theirs.
    channel.app.scripts.clear();
    // The new subscription gets 3 although number 1 has been removed, so a number the page still
    // holds from earlier does not come to mean a newer listener.
    EXPECT_EQ(channel.call("plugin:event|listen", R"({"event":"card-update","handler":1})"), "ok 3");
    channel.commands.page_loaded("another");
    EXPECT_EQ(channel.call("plugin:event|emit", R"({"event":"card-update"})"), "ok null");
    EXPECT_EQ(channel.app.scripts.size(), 1u);
    channel.commands.page_loaded("morning");
    EXPECT_EQ(channel.call("plugin:event|emit", R"({"event":"card-update"})"), "ok null");
    // The count stays at 1 because loading a page in "morning" removed its listener, whereas
    // loading one in "another" before had left it in place.
    EXPECT_EQ(channel.app.scripts.size(), 1u);
}

// Each case expects an error, so a passing run hands no link to the desktop. The two commands have
// separate rules and separate wordings.
TEST(PluginCommands, LinkCommandsRefuseWhatTheirRulesRefuse) {
    const std::string shell_rule =
        R"(error the path does not match the open rule ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
    // Each case holds the command, its arguments and the expected answer. Naming a program is
    // refused for both commands even when the address is a plain https one. A with value of the
    // wrong type is reported as such and not treated as left out.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"plugin:shell|open", R"({"path":"https://a"})", shell_rule},
        {"plugin:shell|open", R"({"path":"https://-brellwyn.example"})", shell_rule},
        {"plugin:shell|open", R"({"path":"tel:+4930"})", shell_rule},
        {"plugin:shell|open", R"({"path":"/etc/passwd"})", shell_rule},
        {"plugin:shell|open", R"({"path":"file:///etc/passwd"})", shell_rule},
        {"plugin:shell|open", R"({"path":"https://brellwyn.example","with":"xterm"})",
         "error opening with a named program (xterm) is not allowed"},
        {"plugin:shell|open", R"({})",
         "error invalid args `path` for command `open`: command open missing required key path"},
        {"plugin:opener|open_url", R"({"url":"file:///etc/passwd"})",
         "error Not allowed to open url file:///etc/passwd"},
        {"plugin:opener|open_url", R"({"url":"ftp://brellwyn.example/x"})",
         "error Not allowed to open url ftp://brellwyn.example/x"},
        {"plugin:opener|open_url", R"({"url":"HTTPS://brellwyn.example/"})",
         "error Not allowed to open url HTTPS://brellwyn.example/"},
        {"plugin:opener|open_url", R"({"url":"https://brellwyn.example/","with":"firefox"})",
         "error Not allowed to open url https://brellwyn.example/ with firefox"},
        {"plugin:opener|open_url", R"({"url":5})",
         "error invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
        {"plugin:opener|open_url", R"({"url":"https://x.example/","with":false})",
         "error invalid args `with` for command `open_url`: invalid type: boolean `false`, expected a "
         "string"},
    };
    Channel channel;
    for (const auto& [name, args, expected] : cases) EXPECT_EQ(channel.call(name, args), expected) << args;
}

// No toolkit window exists in this process, so these commands pass the check and then have to
// answer with an error.
TEST(PluginCommands, WindowAndDialogCommandsWithoutTheToolkitAnswerAnError) {
    Channel channel;
    // Without a label the command means the calling window, here "morning". With one it means the
    // named window, and the grant is still judged by the caller.
    EXPECT_EQ(channel.call("plugin:window|title"), "error window not found: morning");
    EXPECT_EQ(channel.call("plugin:window|show", R"({"label":"another"})"),
              "error window not found: another");
    EXPECT_EQ(channel.call("plugin:dialog|open"), "error the file dialog needs the desktop toolkit");
}

// Points XDG_CONFIG_HOME at a temporary folder for each test, so the entries are not written to
// the autostart folder of whoever runs it.
class AutostartTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. An empty path would leave
    // XDG_CONFIG_HOME empty, which the XDG rules treat as unset, and the entry would go to the
    // user's own configuration.
    void SetUp() override { ASSERT_FALSE(m_dir.empty()); }
    // The order of these three members matters: the folder must exist before its path is bound and
    // put into the environment. They are destroyed in the opposite order, the environment first
    // and the folder last.
    test::TempDir m_temp{"brellwyn-autostart"};
    const std::filesystem::path& m_dir = m_temp.path();
    test::ScopedEnv m_config_home{"XDG_CONFIG_HOME", m_dir.string()};
};

TEST_F(AutostartTest, EnableWritesAnXdgEntryAndDisableRemovesIt) {
    Channel channel;
    const auto entry = m_dir / "autostart" / "com.brellwyn.app.desktop";
    EXPECT_EQ(channel.call("plugin:autostart|is_enabled"), "ok false");
    // Disabling when there is no entry is no error.
    EXPECT_EQ(channel.call("plugin:autostart|disable"), "ok null");
    EXPECT_EQ(channel.call("plugin:autostart|enable"), "ok null");
    EXPECT_EQ(channel.call("plugin:autostart|is_enabled"), "ok true");
    // The file is compared byte by byte. Version=1.0 is the version of the desktop entry format,
    // not the app's 0.7.3, and the quotes around Exec keep the path with its space one argument.
    EXPECT_EQ(
        test::read_file(entry),
        "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Brellwyn\nExec=\"/opt/Brell wyn/brellwyn\"\n"
        "StartupNotify=false\nTerminal=false\n");
    EXPECT_EQ(channel.call("plugin:autostart|enable"), "ok null");
    // After enabling twice no side file ending in .part is left next to the entry.
    EXPECT_FALSE(std::filesystem::exists(entry.string() + ".part"));
    EXPECT_EQ(channel.call("plugin:autostart|disable"), "ok null");
    EXPECT_EQ(channel.call("plugin:autostart|is_enabled"), "ok false");
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(AutostartTest, EntryPathAndProgramQuoting) {
    EXPECT_EQ(autostart_entry_path("com.brellwyn.app").value(),
              m_dir / "autostart" / "com.brellwyn.app.desktop");
    // The identifier becomes a file name, so one with a path in it is refused: ../x would name a
    // file outside the autostart folder.
    EXPECT_FALSE(autostart_entry_path("../x").has_value());

    const std::vector<std::pair<std::string, std::string>> quoting = {
        {"/usr/bin/brellwyn", R"(Exec="/usr/bin/brellwyn")"},
        {R"(/opt/a"b/x)", R"(Exec="/opt/a\\"b/x")"},
        {"/opt/$HOME/x", R"(Exec="/opt/\\$HOME/x")"},
        {"/opt/`id`/x", R"(Exec="/opt/\\`id\\`/x")"},
        {R"(/opt/a\b)", R"(Exec="/opt/a\\\\b")"},
        {"/opt/100%/x", R"(Exec="/opt/100%%/x")"},
    };
    for (const auto& [program, exec] : quoting) {
        auto text = autostart_entry_text("Brellwyn", program);
        ASSERT_TRUE(text.has_value()) << program;
        // The line breaks around the search text make it match a whole line only, so extra text
        // before or after the Exec value fails the test.
        EXPECT_NE(text->find("\n" + exec + "\n"), std::string::npos) << *text;
    }
    // A line break would end the Exec line and let the rest of the path stand as a key of its own,
    // so the text is refused, not escaped. The same holds for the name, and the program must be an
    // absolute path.
    EXPECT_FALSE(autostart_entry_text("Brellwyn", "/opt/a\nExec=/bin/evil").has_value());
    EXPECT_FALSE(autostart_entry_text("Brell\nwyn", "/usr/bin/brellwyn").has_value());
    EXPECT_FALSE(autostart_entry_text("Brellwyn", "relative/brellwyn").has_value());
}

// GLib reads the configuration folder once per process, so this case needs a process of its own,
// as ctest gives every test.
TEST(AutostartPath, ARelativeConfigHomeFallsBackToHome) {
    // The XDG rules demand an absolute path here and have a relative one ignored, so the result is
    // .config under HOME.
    const test::ScopedEnv config_home("XDG_CONFIG_HOME", "relative/dir");
    const test::ScopedEnv home("HOME", "/home/brellwyn");
    EXPECT_EQ(autostart_entry_path("a").value(),
              std::filesystem::path("/home/brellwyn/.config/autostart/a.desktop"));
}

// A plugin with nothing to add to the page gives an empty script. The URL opener depends on its
// options: it adds its script only when link_click_script is switched on.
TEST(PageScripts, FourPluginsAddTheirScripts) {
    EXPECT_EQ(plugin_page_script(SystemOpenPlugin{}), k_system_open_script);
    EXPECT_EQ(plugin_page_script(UrlOpenerPlugin{UrlOpenerPlugin::Options{.link_click_script = true}}),
              k_url_opener_script);
    EXPECT_EQ(plugin_page_script(UrlOpenerPlugin{}), "");
    EXPECT_EQ(plugin_page_script(FileDialogPlugin{}), k_dialog_script);
    EXPECT_EQ(plugin_page_script(NotificationPlugin{}), k_notification_script);
    EXPECT_EQ(plugin_page_script(GlobalShortcutPlugin{{}, nullptr}), "");
    EXPECT_EQ(plugin_page_script(AutoStartPlugin{AutoStartPlugin::LauncherKind::LaunchAgent, {}}), "");
    // These names are the part after "plugin:" in the commands the page calls, as in
    // plugin:shell|open and plugin:opener|open_url.
    EXPECT_EQ(SystemOpenPlugin{}.name(), "shell");
    EXPECT_EQ(UrlOpenerPlugin{}.name(), "opener");
}

}  // namespace
}  // namespace brellwyn::platform
