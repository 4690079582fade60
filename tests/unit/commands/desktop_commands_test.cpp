/*
 * Calls the desktop commands by name through call_command on a FakeShellApp and compares the
 * answer with the operations the fake recorded; the URL tests also compare the trace on stderr.
 * Failures are staged by setting the fake's error fields before the call. The folder tests swap
 * its chooser for one that answers from another thread, drops the callback or holds it back.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "commands/kernel_lookup.h"
#include "fake_shell_app.h"
#include "sidecar/sidecar_handle.h"

namespace {

using namespace brellwyn;
using namespace brellwyn::commands::testing;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST(OpenExternalUrl, RefusesWhatTheRuleRefusesAndTracesIt) {
    FakeShellApp app;
    for (const char* url :
         {"mailto:a@b.c", "tel:1", "file:///etc/passwd", "/relative", "", "http://dev.localhost/"}) {
        // GoogleTest allows one stderr capture at a time, so each pass must end its capture before
        // the next one starts.
        CaptureStderr();
        const auto answer =
            call_command(app, "open_external_url", core::write_json(core::JsonObject{{"url", url}}));
        const std::string traces = GetCapturedStderr();
        EXPECT_EQ(answer, std::unexpected(std::string("refused to open disallowed URL: ") + url));
        // The whole captured text is compared, so one more line on stderr fails the row.
        EXPECT_EQ(traces, std::string("[browser] open_external_url invoked: ") + url +
                              "\n[browser] REJECTED by is_safe_url\n");
    }
    // The fake records an attempt before it can fail, so an empty list proves that no refused URL
    // reached the opener.
    EXPECT_TRUE(app.operations().empty());
}

TEST(OpenExternalUrl, HandsAnAllowedUrlOverAsWritten) {
    FakeShellApp app;
    // Mixed case in the scheme and host is accepted, and the URL is passed on without being
    // lowered.
    const std::string url = "HTTPS://Accounts.Google.com/o?x=Y";
    CaptureStderr();
    EXPECT_EQ(call_command(app, "open_external_url", core::write_json(core::JsonObject{{"url", url}})),
              "null");
    EXPECT_EQ(GetCapturedStderr(),
              "[browser] open_external_url invoked: " + url + "\n[browser] opener.open_url returned Ok\n");
    EXPECT_EQ(app.operations(), std::vector<std::string>{"open_url " + url});

    app.open_url_error = "no browser";
    CaptureStderr();
    EXPECT_EQ(call_command(app, "open_external_url", R"({"url":"http://localhost:3000/"})"),
              std::unexpected(std::string("failed to open URL: no browser")));
    EXPECT_EQ(GetCapturedStderr(),
              "[browser] open_external_url invoked: http://localhost:3000/\n"
              "[browser] opener.open_url returned Err: no browser\n");
}

TEST(OpenChatInBrowser, OpensTheKernelsUiWithoutCredentials) {
    FakeShellApp app;
    EXPECT_EQ(call_command(app, "open_chat_in_browser"),
              std::unexpected(commands::kernel_not_running_text()));
    EXPECT_TRUE(app.operations().empty());
    auto kernel = std::make_shared<sidecar::SidecarHandle>();
    kernel->base_url = "http://127.0.0.1:49152//";
    // Set so that the exact comparisons below would fail if the token got into the answer or the
    // opened URL.
    kernel->token = "secret-token";
    kernel->alive = std::make_shared<std::atomic<bool>>(true);
    app.map.put_shared_state(kernel);
    // The answer is JSON text, hence the quotes inside the raw string; the opener gets the bare
    // URL.
    EXPECT_EQ(call_command(app, "open_chat_in_browser"), R"("http://127.0.0.1:49152/ui/")");
    EXPECT_EQ(app.operations(), std::vector<std::string>{"open_url http://127.0.0.1:49152/ui/"});
    app.open_url_error = "xdg-open missing";
    EXPECT_EQ(call_command(app, "open_chat_in_browser"),
              std::unexpected(std::string("failed to open chat in browser: xdg-open missing")));
}

TEST(FocusMainWindow, ShowsThenFocusesAndNamesTheFailingStep) {
    struct Case {
        bool exists;
        std::optional<std::string> show_error, focus_error;
        commands::CommandAnswer answer;
        std::vector<std::string> ops;
    };
    // The expected operations stop at the step that fails: a missing window is never shown, and
    // one that could not be shown is never focused.
    const Case cases[] = {
        {true, {}, {}, "null", {"find_window morning", "show_window morning", "focus_window morning"}},
        {false,
         {},
         {},
         std::unexpected(std::string("main window (label 'morning') not found")),
         {"find_window morning"}},
        {true,
         "loop ended",
         {},
         std::unexpected(std::string("failed to show window: loop ended")),
         {"find_window morning", "show_window morning"}},
        {true,
         {},
         "loop ended",
         std::unexpected(std::string("failed to focus window: loop ended")),
         {"find_window morning", "show_window morning", "focus_window morning"}},
    };
    for (const Case& c : cases) {
        // Each row needs a fresh app, because recorded operations pile up and error fields stay
        // set.
        FakeShellApp app;
        app.main_window_exists = c.exists;
        app.show_error = c.show_error;
        app.focus_error = c.focus_error;
        EXPECT_EQ(call_command(app, "focus_main_window"), c.answer);
        EXPECT_EQ(app.operations(), c.ops);
    }
}

TEST(PickFolder, AnswersTheChosenFolderNullOrTheDroppedChannel) {
    using Callback = commands::ShellApp::FolderCallback;
    // Each chooser answers on a thread of its own, as the native one does.
    const auto answering = [](const std::optional<std::filesystem::path>& chosen) {
        // The path and the callback are captured by value, because the detached thread can outlive
        // both this call and the row.
        return [chosen](const Callback& done) { std::thread([done, chosen] { done(chosen); }).detach(); };
    };
    struct Case {
        std::function<void(Callback)> chooser;
        commands::CommandAnswer answer;
    };
    // The last two choosers never call back: one lets the callback go at once, the other moves it
    // into a thread that ends. Either way the call must still be answered, with the closed-channel
    // error. The row with the stray byte FF expects it as EF BF BD, the UTF-8 replacement
    // character.
    const Case cases[] = {
        {answering(std::nullopt), R"({"path":null})"},
        {answering("/home/u/Documents"), R"({"path":"/home/u/Documents"})"},
        {answering("/home/u/R\xC3\xA9sum\xC3\xA9s"), "{\"path\":\"/home/u/R\xC3\xA9sum\xC3\xA9s\"}"},
        {answering(std::string("/tmp/bad\xFF")), "{\"path\":\"/tmp/bad\xEF\xBF\xBD\"}"},
        {[](const Callback&) {},
         std::unexpected(std::string("folder picker channel dropped: channel closed"))},
        {[](Callback done) { std::thread([d = std::move(done)] {}).detach(); },
         std::unexpected(std::string("folder picker channel dropped: channel closed"))},
    };
    for (const Case& c : cases) {
        FakeShellApp app;
        app.chooser = c.chooser;
        EXPECT_EQ(call_command(app, "pick_folder"), c.answer);
        EXPECT_EQ(app.operations(), std::vector<std::string>{"choose_folder"});
    }
}

TEST(PickFolder, OverlappingCallsEachGetTheirOwnAnswer) {
    FakeShellApp app;
    std::mutex mutex;
    std::vector<commands::ShellApp::FolderCallback> pending;
    // Keeps the callbacks instead of answering, so that both calls are open at once. The lock is
    // there because the chooser may run on a thread other than the test's.
    app.chooser = [&](commands::ShellApp::FolderCallback done) {
        std::lock_guard lock(mutex);
        pending.push_back(std::move(done));
    };
    auto first = start_call(app, "pick_folder", json_args("{}"));
    auto second = start_call(app, "pick_folder", json_args("{}"));
    // Polls for at most 500 times 10 ms, about five seconds, until both callbacks have arrived.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(mutex);
            if (pending.size() == 2) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(pending.size(), 2u);
    // Answered in reverse order of arrival, so a design with one shared slot for the answer would
    // show up.
    pending[1]("/b");
    pending[0](std::nullopt);
    const auto a = first->future.get();
    const auto b = second->future.get();
    // Compared as a set, since either call may have reached the chooser first.
    EXPECT_EQ(std::set<std::string>({*a, *b}),
              (std::set<std::string>{R"({"path":null})", R"({"path":"/b"})"}));
}

}  // namespace
