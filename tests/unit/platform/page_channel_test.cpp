// The routing of page calls, the single answer, the main-thread queue and the run events, against
// a stand-in backend whose "main thread" is the test's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/app_internals.h"
#include "platform/asset_server.h"

namespace brellwyn::platform {
namespace {

// The test double behind the whole suite. The public wrappers let a test register windows and run
// or close the main-thread queue by hand, while the overridden hooks record what the base class
// asks for in `shown` and `scripts` instead of touching a real toolkit.
class StandInApp final : public PlatformApp {
public:
    StandInApp() { m_identifier = "com.brellwyn.test"; }
    void add_window(const std::string& label) { register_window(label); }
    void drop_window(const std::string& label) { forget_window(label); }
    void drain() { drain_main_thread_queue(); }
    void close() { close_main_thread_queue(); }
    std::vector<std::string> shown;
    std::vector<std::string> scripts;

protected:
    // Waking does nothing because no loop is asleep here: queued work runs when a test calls
    // drain(), so a test that makes a waiting call from another thread has to keep draining.
    void wake_main_thread_impl() override {}
    std::expected<void, PlatformError> show_window_impl(const std::string& label) override {
        shown.push_back(label);
        return {};
    }
    // Fails on purpose with the label as the detail, so that a test can follow an error from the
    // main thread back to the calling worker.
    std::expected<void, PlatformError> focus_window_impl(const std::string& label) override {
        return std::unexpected(PlatformError{PlatformErrorKind::WindowGone, label});
    }
    void request_exit_impl(int) override {}
    std::expected<std::string, PlatformError> add_tray_impl(TrayEntrySpec) override { return "tray-1"; }
    // Keeps the script text and ignores the window label, so tests can compare exactly what a page
    // would have been given to run.
    void emit_to_page_impl(const std::string&, const std::string& script) override {
        scripts.push_back(script);
    }
};

// Records the one answer a call gets.
struct RecordingSink final : PageReply::Sink {
    // Counted rather than kept as a flag, so that a second delivery shows up as 2 instead of
    // silently overwriting the first.
    int deliveries = 0;
    bool ok = false;
    std::string payload;
    void deliver(bool answer_ok, std::string text) override {
        ++deliveries;
        ok = answer_ok;
        payload = std::move(text);
    }
};

struct Routed {
    std::shared_ptr<RecordingSink> sink;
    std::vector<std::string> seen_by;
};

class AdmitAll final : public PluginCallGate {
protected:
    std::expected<void, std::string> check_impl(const PageCall&) const override { return {}; }
};

// Sends one call through dispatch_page_call with a fresh app and fresh handlers, and returns the
// sink with the names of the handlers that ran, in order. The handlers write to `out` by
// reference, so they must run before this function returns; the sink is shared and outlives the
// call.
Routed route(std::string name, std::string origin, std::shared_ptr<const PluginCallGate> gate,
             bool plugin_handler, bool main_frame) {
    StandInApp app;
    Routed out;
    out.sink = std::make_shared<RecordingSink>();
    ChannelHandlers handlers;
    handlers.gate = std::move(gate);
    handlers.command = [&out](PlatformApp&, PageCall& call) {
        out.seen_by.push_back("command");
        // Returning false without answering means the name is unknown here. The dispatcher then
        // gives the "not found" answer itself, which the "unknown" row checks.
        if (call.name != "known") return false;
        // The keys go in as z, a and are expected back as {"a":2,"z":1}, so this also pins the
        // sorted order of written objects.
        call.reply.answer(core::JsonValue(core::JsonObject{{"z", 1}, {"a", 2}}));
        return true;
    };
    // Without this flag the handler stays unset. An admitted plugin call must then end in "not
    // found" rather than in a call to an empty function.
    if (plugin_handler) {
        handlers.plugin_command = [&out](PlatformApp&, PageCall& call) {
            out.seen_by.push_back("plugin");
            if (call.name != "plugin:event|listen") return false;
            call.reply.answer(core::JsonValue(7));
            return true;
        };
    }
    PageCall call;
    call.name = std::move(name);
    call.origin = std::move(origin);
    call.main_frame = main_frame;
    call.args = core::JsonValue(core::JsonObject{});
    call.reply = PageReply(out.sink);
    dispatch_page_call(app, handlers, call);
    return out;
}

TEST(PageChannel, RoutesEachCallToOneAnswer) {
    const std::string own(k_asset_origin);
    const auto deny = std::make_shared<DenyAllPluginCallGate>();
    const auto admit = std::make_shared<AdmitAll>();
    // The fields in the order a row reads; a test table's few bytes of padding cost nothing.
    struct Case {  // NOLINT(clang-analyzer-optin.performance.Padding)
        const char* name;
        std::string origin;
        std::shared_ptr<const PluginCallGate> gate;
        bool plugin_handler;
        bool ok;
        const char* payload;
        std::vector<std::string> seen_by;
        // Last and defaulted, so that rows leave it out unless they stand for a call from an inner
        // frame.
        bool main_frame = true;
    };
    // The rows pin the order of the checks. Origin and frame come first and stop even "known" with
    // an admitting gate. Plugin names then need the gate, and a null gate refuses just as the
    // denying one does. A plain command skips the gate: "known" from our own origin succeeds
    // although its gate denies. Only after that does a missing handler or a false return give "not
    // found".
    const Case cases[] = {
        {"known", own, deny, false, true, R"({"a":2,"z":1})", {"command"}},
        {"unknown", own, deny, false, false, "Command unknown not found", {"command"}},
        {"plugin:event|listen", own, deny, true, false, "Command plugin:event|listen not allowed by ACL", {}},
        {"plugin:event|listen",
         own,
         nullptr,
         true,
         false,
         "Command plugin:event|listen not allowed by ACL",
         {}},
        {"plugin:event|listen", own, admit, true, true, "7", {"plugin"}},
        {"plugin:opener|open_url",
         own,
         admit,
         true,
         false,
         "Command plugin:opener|open_url not found",
         {"plugin"}},
        {"plugin:opener|open_url", own, admit, false, false, "Command plugin:opener|open_url not found", {}},
        // A document that is not ours reaches no handler at all.
        {"known", "https://example.com", admit, true, false, "Command known not allowed by ACL", {}},
        {"plugin:event|listen",
         "null",
         admit,
         true,
         false,
         "Command plugin:event|listen not allowed by ACL",
         {}},
        // Nor does a frame inside our page, whatever origin it reports.
        {"known", own, admit, true, false, "Command known not allowed by ACL", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + c.origin);
        auto routed = route(c.name, c.origin, c.gate, c.plugin_handler, c.main_frame);
        EXPECT_EQ(routed.sink->deliveries, 1);
        EXPECT_EQ(routed.sink->ok, c.ok);
        EXPECT_EQ(routed.sink->payload, c.payload);
        EXPECT_EQ(routed.seen_by, c.seen_by);
    }
}

// Eight copies of one reply race to answer. The copies must share their answered state, or the
// sink would count up to eight deliveries. Either text may win, so the payload is not checked.
TEST(PageChannel, OnlyTheFirstAnswerCountsFromAnyThread) {
    auto sink = std::make_shared<RecordingSink>();
    const PageReply reply(sink);
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([reply, i] {
            if (i % 2)
                reply.fail("late");
            else
                reply.answer_json("1");
        });
    }
    for (auto& t : threads) t.join();
    // The count is a plain int; reading it here is sound because the joins above order every
    // thread's writes before it.
    EXPECT_EQ(sink->deliveries, 1);
    EXPECT_TRUE(reply.answered());
    PageReply().answer(core::JsonValue(1));  // no sink: nothing to do, nothing breaks
}

TEST(PlatformApp, WindowCallsFromWorkersRunOnTheMainThreadAndFailOnceTheLoopHasEnded) {
    auto app = std::make_shared<StandInApp>();
    app->add_window("morning");
    EXPECT_FALSE(app->find_window("other"));
    auto window = app->find_window("morning");
    ASSERT_TRUE(window);

    // The two results start out opposite to what is expected: `shown` as an error and `focused` as
    // a success. A call that never stored its result would therefore fail the checks below.
    std::expected<void, PlatformError> shown = std::unexpected(PlatformError{PlatformErrorKind::Open, {}});
    std::expected<void, PlatformError> focused;
    std::atomic<bool> done{false};
    // Each call waits for its result from the main thread, so focus_window starts after
    // show_window has been served. `done` is set last, once both results are stored.
    std::thread worker([&] {
        shown = app->show_window(*window);
        focused = app->focus_window(*window);
        done = true;
    });
    // The worker waits until the main thread takes its calls.
    while (!done) {
        // One drain may find the queue empty or serve just one of the two calls, hence the loop.
        // Joining the worker before draining would hang, as it waits for this thread.
        app->drain();
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_TRUE(shown.has_value());
    ASSERT_FALSE(focused.has_value());
    EXPECT_EQ(focused.error().text(), "window was destroyed: morning");
    EXPECT_EQ(app->shown, std::vector<std::string>{"morning"});

    // After the loop: queued work is dropped, and callers get an error instead of waiting forever.
    bool ran = false;
    // True means that the task was accepted, not that it ran: even when called from the thread
    // that drains the queue, it is held back until a drain.
    EXPECT_TRUE(app->run_on_main_thread([&] { ran = true; }));
    app->close();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(app->run_on_main_thread([&] { ran = true; }));
    std::expected<void, PlatformError> late;
    // Nothing drains the queue now, so this join returns only if show_window fails at once; a call
    // that still waited would hang the test.
    std::thread([&] { late = app->show_window(*window); }).join();
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().kind, PlatformErrorKind::EventLoopEnded);

    app->drop_window("morning");
    EXPECT_FALSE(app->find_window("morning"));
}

TEST(PlatformApp, EmitCallsThePagesHandlerWithTheBarePayload) {
    StandInApp app;
    // The payload's keys go in as b, a and come out sorted, and the string keeps its JSON quotes.
    // In the expected script the `&&` guard makes the call do nothing on a page that has no
    // channel object.
    app.emit_to_page("morning", 3, core::JsonValue(core::JsonObject{{"b", 1}, {"a", "x"}}));
    ASSERT_EQ(app.scripts.size(), 1u);
    EXPECT_EQ(app.scripts[0],
              R"(window.__BRELLWYN_CHANNEL__ && window.__BRELLWYN_CHANNEL__.emit(3, {"a":"x","b":1});)");
}

TEST(ShellRunEvent, StoppingEventsAreExitRequestedExitAndADestroyedWindow) {
    using E = ShellRunEvent;
    struct Case {
        const char* name;
        ShellRunEvent event;
        bool stopping;
    };
    // Neither the exit code nor the window's label changes the result: a destroyed "other" stops
    // just like "morning". A close request does not stop, since the window still exists at that
    // point.
    const Case cases[] = {
        {"ready", E{E::Ready{}}, false},
        {"exit requested", E{E::ExitRequested{std::nullopt, {}}}, true},
        {"exit requested with a code", E{E::ExitRequested{3, {}}}, true},
        {"exit", E{E::Exit{0}}, true},
        {"destroyed", E{E::WindowEvent{"morning", WindowChange{WindowChange::Destroyed{}}}}, true},
        {"destroyed, other label", E{E::WindowEvent{"other", WindowChange{WindowChange::Destroyed{}}}}, true},
        {"close requested", E{E::WindowEvent{"morning", WindowChange{WindowChange::CloseRequested{}}}},
         false},
        {"focused", E{E::WindowEvent{"morning", WindowChange{WindowChange::Focused{true}}}}, false},
        {"menu item", E{E::MenuItemChosen{"quit"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.event.is_stopping(), c.stopping);
    }
}

// The kind supplies the fixed words and the detail follows after a colon. SecondaryInstance is
// given an empty detail and its text has no dangling separator.
TEST(PlatformError, TextsNameTheKindAndKeepTheDetail) {
    EXPECT_EQ((PlatformError{PlatformErrorKind::SecondaryInstance, {}}.text()), "secondary instance: exit 0");
    EXPECT_EQ((PlatformError{PlatformErrorKind::SetupHook, "disk full"}.text()),
              "error encountered during setup hook: disk full");
    EXPECT_EQ((PlatformError{PlatformErrorKind::ToolkitInit, "gtk_init_check failed"}.text()),
              "failed to initialise the windowing toolkit: gtk_init_check failed");
}

}  // namespace
}  // namespace brellwyn::platform
