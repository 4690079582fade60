// The permission check and the plugin commands in the real web view under a private X server: the
// demo application with the shell's grant, the plugins' page scripts, a recording default handler
// for https addresses, and a stand-in notification service on a private session bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "core/json.h"
#include "support/display.h"

namespace brellwyn::testing {
namespace {

const std::string k_demo = BRELLWYN_ACL_DEMO;
const std::string k_fake_notifications = BRELLWYN_FAKE_NOTIFICATIONS;

using brellwyn::test::read_file;

const core::JsonValue& at(const core::JsonValue& object, std::string_view key) {
    static const core::JsonValue missing("<missing>");
    const auto* value = object.find(key);
    return value ? *value : missing;
}

class AclDemo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.path().empty());
        for (const char* sub : {"run", "data/applications", "cache", "config", "home"}) {
            std::filesystem::create_directories(m_dir.path() / sub);
        }
        std::filesystem::permissions(m_dir.path() / "run", std::filesystem::perms::owner_all);
        // The default handler for https addresses records what it is asked to open.
        const auto recorder = m_dir.path() / "record.sh";
        std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << opened_file().string()
                                << "\"\n";
        std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
        std::ofstream(m_dir.path() / "data/applications/brellwyn-recorder.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
            << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
        std::ofstream(m_dir.path() / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=brellwyn-recorder.desktop\n";

        ASSERT_TRUE(m_x.start()) << "Xvfb did not start; the display tests need it";
        m_env = display_env(m_x.display(), m_dir.path());
        // No system-wide default handlers: only the recorder above.
        m_env["XDG_CONFIG_DIRS"] = "/nonexistent";
    }

    [[nodiscard]] std::filesystem::path opened_file() const { return m_dir.path() / "opened"; }

    // Runs the demo to its end and returns the windows' reports.
    std::map<std::string, core::JsonValue> run_demo(Child& demo, std::vector<std::string> args = {},
                                                    int count = 2,
                                                    const std::function<void()>& meanwhile = {}) {
        std::map<std::string, core::JsonValue> reports;
        args.insert(args.begin(), k_demo);
        EXPECT_TRUE(demo.start(args, m_env, m_dir.path() / "demo.err"));
        if (meanwhile) meanwhile();
        for (int i = 0; i < count; ++i) {
            auto line = demo.wait_line("REPORT ", 240s);
            if (!line) {
                ADD_FAILURE() << "no report; stderr:\n"
                              << read_file(m_dir.path() / "demo.err") << demo.output();
                return reports;
            }
            const auto rest = line->substr(7);
            const auto space = rest.find(' ');
            auto parsed = core::parse_json(rest.substr(space + 1));
            EXPECT_TRUE(parsed.has_value()) << *line;
            if (parsed) reports[rest.substr(0, space)] = *parsed;
        }
        const auto status = demo.wait_exit(20s);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << read_file(m_dir.path() / "demo.err");
        return reports;
    }

    // The addresses the recording handler was asked to open, once `count` have arrived.
    std::set<std::string> opened(std::size_t count) {
        std::set<std::string> lines;
        (void)brellwyn::test::wait_until(
            [&] {
                lines.clear();
                std::istringstream text(read_file(opened_file()));
                for (std::string line; std::getline(text, line);) lines.insert(line);
                return lines.size() >= count;
            },
            60s);
        return lines;
    }

    TempDir m_dir;
    XServer m_x;
    std::map<std::string, std::string> m_env;
};

std::vector<std::string> plugin_calls(const Child& demo) {
    std::vector<std::string> calls;
    for (const auto& line : demo.lines()) {
        if (line.starts_with("PLUGIN-CALL ")) calls.push_back(line.substr(12));
    }
    return calls;
}

TEST_F(AclDemo, LinksConfirmAndEventsInTheRealWebView) {
    Child demo;
    auto reports = run_demo(demo);
    ASSERT_EQ(reports.size(), 2u) << demo.output();
    const auto& morning = reports["morning"];
    const auto& another = reports["another"];
    auto text = [](const core::JsonValue& v) { return core::write_json(v); };

    // The card-update subscription answers an event id, and an emitted event reaches the handler.
    EXPECT_EQ(text(at(at(morning, "listen"), "ok")), "true") << text(morning);
    EXPECT_TRUE(at(at(morning, "listen"), "value").is_number());
    EXPECT_EQ(text(at(morning, "emit")), R"({"ok":true,"value":null})");
    EXPECT_EQ(text(at(morning, "delivered")), R"({"cards":3})");
    // Once only: the subscription of the page before the reload went with it.
    EXPECT_EQ(text(at(morning, "deliveries")), "1");

    // confirm goes to the file dialog's bridge, whose call the grant refuses: no dialog, a rejection.
    EXPECT_EQ(text(at(morning, "confirm_is_promise")), "true");
    EXPECT_EQ(text(at(morning, "confirm")),
              R"({"error":"Command plugin:dialog|confirm not allowed by ACL","ok":false,"type":"string"})");
    EXPECT_EQ(text(at(morning, "alert")), R"("undefined")");

    EXPECT_EQ(text(at(morning, "version")), R"({"ok":true,"value":"0.7.3"})");
    EXPECT_EQ(text(at(morning, "menu")),
              R"({"error":"plugin:menu|new is not available in this build","ok":false,"type":"string"})");
    EXPECT_EQ(text(at(morning, "close")),
              R"({"error":"Command plugin:window|close not allowed by ACL","ok":false,"type":"string"})");
    EXPECT_EQ(text(at(morning, "title")), R"({"ok":true,"value":"Brellwyn morning"})");
    EXPECT_EQ(text(at(morning, "visible")), R"({"ok":true,"value":true})");
    EXPECT_TRUE(at(at(at(morning, "inner_size"), "value"), "width").is_number())
        << text(at(morning, "inner_size"));
    EXPECT_EQ(text(at(morning, "hide")), R"({"ok":true,"value":null})");
    EXPECT_EQ(text(at(morning, "visible_hidden")), R"({"ok":true,"value":false})");
    EXPECT_EQ(text(at(morning, "show")), R"({"ok":true,"value":null})");
    EXPECT_EQ(text(at(morning, "visible_shown")), R"({"ok":true,"value":true})");
    EXPECT_EQ(text(at(morning, "focus")), R"({"ok":true,"value":null})");
    EXPECT_EQ(text(at(morning, "other_window")),
              R"({"error":"window not found: nowhere","ok":false,"type":"string"})");
    EXPECT_EQ(text(at(morning, "scale_factor")), R"({"ok":true,"value":1})");
    EXPECT_TRUE(at(at(morning, "is_focused"), "value").is_bool()) << text(at(morning, "is_focused"));
    EXPECT_TRUE(at(at(at(morning, "outer_size"), "value"), "height").is_number())
        << text(at(morning, "outer_size"));
    EXPECT_EQ(text(at(morning, "toggle_maximize")), R"({"ok":true,"value":null})");
    // No session bus here: the notification commands say so.
    EXPECT_TRUE(at(at(morning, "permission"), "error")
                    .as_string()
                    .starts_with("desktop notifications are not available"))
        << text(at(morning, "permission"));
    EXPECT_EQ(text(at(morning, "still_here")), "true");
    // The sandboxed frame: an opaque origin, no handler to post to, and no way into the page.
    EXPECT_EQ(
        text(at(morning, "frame")),
        R"({"handler":"undefined","origin":"null","parent_channel":"blocked","parent_document":"blocked"})");

    // The other window holds no grant: every plugin call is refused before any plugin sees it.
    EXPECT_EQ(text(at(another, "listen")),
              R"({"error":"Command plugin:event|listen not allowed by ACL","ok":false,"type":"string"})");
    EXPECT_EQ(text(at(another, "version")),
              R"({"error":"Command plugin:app|version not allowed by ACL","ok":false,"type":"string"})");
    EXPECT_EQ(text(at(another, "delivered")), R"("timeout")");

    const auto calls = plugin_calls(demo);
    auto called = [&](const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    };
    // Links with target "_blank" go to the system-open plugin, with or without Ctrl; a Ctrl-click on
    // another link goes to the URL opener; a click with Alt goes nowhere.
    EXPECT_TRUE(called(R"(morning plugin:shell|open {"path":"https://brellwyn.example/blank-link"})"))
        << demo.output();
    EXPECT_TRUE(called(R"(morning plugin:shell|open {"path":"https://brellwyn.example/blank-ctrl-link"})"));
    EXPECT_TRUE(called(R"(morning plugin:opener|open_url {"url":"https://brellwyn.example/ctrl-link"})"));
    // The 1 MB link reached the system-open plugin and the demo lived on to report.
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
        return call.starts_with(R"(morning plugin:shell|open {"path":"https://brellwyn.example/long-aaaa)");
    })) << demo.output();
    for (const auto& call : calls) {
        EXPECT_EQ(call.find("from-frame"), std::string::npos) << call;
        EXPECT_FALSE(call.starts_with("another ")) << call;
        EXPECT_EQ(call.find("alt-link"), std::string::npos) << call;
        EXPECT_EQ(call.find("plugin:dialog"), std::string::npos) << call;
        EXPECT_FALSE(call.starts_with("morning plugin:opener|open_url") &&
                     call.find("blank") != std::string::npos)
            << call;
    }
    // The long link passes the rule; whether the system can hand an argument of 1 MB to the
    // handler is its own affair.
    auto seen = opened(3);
    std::erase_if(seen,
                  [](const std::string& line) { return line.starts_with("https://brellwyn.example/long-"); });
    EXPECT_EQ(seen, (std::set<std::string>{"https://brellwyn.example/blank-ctrl-link",
                                           "https://brellwyn.example/blank-link",
                                           "https://brellwyn.example/ctrl-link"}));
}

TEST_F(AclDemo, FileDialogOpenAnswersTheChosenFolderOrNull) {
    const auto target = m_dir.path() / "home" / "chosen";
    std::filesystem::create_directories(target);
    const auto find_chooser = [&](const std::string& not_this) {
        return find_visible_window("^Brellwyn pick$", not_this, m_env, 200);
    };
    // The answer is the dialog's going.
    const auto press_until_gone = [&](const std::string& window,
                                      const std::vector<std::vector<std::string>>& steps,
                                      const std::string& again) {
        const auto gone = [&] {
            auto ids =
                run_capture({"xdotool", "search", "--onlyvisible", "--name", "^Brellwyn pick$"}, m_env);
            return !ids || ids->find(window) == std::string::npos;
        };
        return drive_folder_chooser(
            window, steps, again,
            [&](std::chrono::milliseconds limit) { return brellwyn::test::wait_until(gone, limit); }, m_env);
    };

    Child demo;
    auto reports = run_demo(demo, {"--dialog"}, 1, [&] {
        auto first = find_chooser("");
        ASSERT_TRUE(first) << demo.output();
        EXPECT_TRUE(press_until_gone(
            *first, {{"key", "ctrl+l"}, {"type", "--delay", "20", target.string() + "/"}, {"key", "Return"}},
            "Return"));
        auto second = find_chooser(*first);
        ASSERT_TRUE(second) << demo.output();
        EXPECT_TRUE(press_until_gone(*second, {{"key", "Escape"}}, "Escape"));
    });
    ASSERT_EQ(reports.size(), 1u) << demo.output();
    EXPECT_EQ(core::write_json(reports["morning"]), R"({"first":{"ok":true,"value":)" +
                                                        core::json_quote(target.string()) +
                                                        R"(},"second":{"ok":true,"value":null}})");
}

TEST_F(AclDemo, NotificationsGoToTheDesktopService) {
    SessionBus bus;
    ASSERT_TRUE(bus.start(m_dir.path())) << "dbus-daemon did not start";
    m_env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    Child service;
    ASSERT_TRUE(service.start({k_fake_notifications}, m_env, m_dir.path() / "service.err"));
    ASSERT_TRUE(service.wait_line("READY", 120s)) << read_file(m_dir.path() / "service.err");

    Child demo;
    auto reports = run_demo(demo);
    ASSERT_EQ(reports.size(), 2u) << demo.output();
    EXPECT_EQ(core::write_json(at(reports["morning"], "permission")), R"({"ok":true,"value":"granted"})");
    EXPECT_EQ(service.wait_line("NOTIFY ", 120s).value_or(""),
              "NOTIFY Brellwyn|Cards waiting|3 cards to review|");
}

}  // namespace
}  // namespace brellwyn::testing
