/*
 * Calls the setup window's commands by name on a FakeShellApp and compares the JSON or error text
 * they answer. The tests that need a bootstrap state put one in the app's map and keep the
 * returned pointer, through which they change or inspect what the commands see. The fake's
 * data_dir, data_dir_error and open_path_error decide how its surroundings respond, and
 * operations() tells what was opened.
 */
#include <gtest/gtest.h>

#include <thread>

#include "bootstrap/run.h"
#include "bootstrap/state.h"
#include "fake_shell_app.h"

namespace {

using namespace brellwyn;
using namespace brellwyn::commands::testing;

// The comparison is on exact text, so key order and the explicit nulls of a new state are part of
// what is checked.
const char* const k_fresh =
    R"({"phase":"idle","bytes_downloaded":0,"bytes_total":null,"error":null,"attempt":null})";

// Every field differs from a new state, so both a reset and an unwanted change show up in a
// comparison.
bootstrap::BootstrapState failed_third_try() {
    bootstrap::BootstrapState s;
    s.phase = bootstrap::BootstrapPhase::Error;
    s.bytes_downloaded = 10;
    s.bytes_total = 20;
    s.error = bootstrap::BootstrapError{bootstrap::BootstrapErrorKind::Network, "timed out"};
    s.attempt = bootstrap::BootstrapAttempt{3, 3};
    return s;
}

TEST(SetupWindowCommands, NeedTheStoredStateAndAnswerItsJson) {
    FakeShellApp app;
    // The map is still empty here, so both commands must refuse, each naming itself in the
    // message.
    for (const char* name : {"get_bootstrap_state", "retry_bootstrap"}) {
        EXPECT_EQ(
            call_command(app, name),
            std::unexpected(std::string("state not managed for field `handle` on command `") + name + "`"));
    }
    auto state = app.map.put_shared_state(bootstrap::make_shared_bootstrap_state());
    EXPECT_EQ(call_command(app, "get_bootstrap_state"), k_fresh);
    // Writing through the returned pointer changes the stored object, and the next poll shows it.
    state->write([](bootstrap::BootstrapState& s) { s = failed_third_try(); });
    EXPECT_EQ(call_command(app, "get_bootstrap_state"),
              R"({"phase":"error","bytes_downloaded":10,"bytes_total":20,)"
              R"("error":{"kind":"network","message":"timed out"},"attempt":[3,3]})");
}

TEST(SetupWindowCommands, APollWaitsForAWriterInItsTaskNotInTheDispatcher) {
    FakeShellApp app;
    auto state = app.map.put_shared_state(bootstrap::make_shared_bootstrap_state());
    // The writer fulfils holding from inside its callback, which guarantees that the poll starts
    // while the write is open.
    std::promise<void> holding;
    std::promise<void> release;
    std::thread writer([&] {
        state->write([&](bootstrap::BootstrapState& s) {
            holding.set_value();
            release.get_future().wait();
            s.phase = bootstrap::BootstrapPhase::Manifest;
        });
    });
    holding.get_future().wait();
    auto poll = start_call(app, "get_bootstrap_state", json_args("{}"));
    // Reaching this line shows that start_call returned during the write. Had the dispatcher
    // waited for the state, release would never be set and the test would hang.
    ASSERT_TRUE(poll->handled);
    // A slow machine can't make this fail, because the writer isn't released until afterwards.
    EXPECT_EQ(poll->future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    writer.join();
    // The phase was set after the poll began, so manifest in the answer shows that the read took
    // place after the write finished.
    EXPECT_EQ(poll->future.get(),
              R"({"phase":"manifest","bytes_downloaded":0,"bytes_total":null,"error":null,"attempt":null})");
}

TEST(RetryBootstrap, LeavesARunUnderWayAlone) {
    FakeShellApp app;
    auto state = app.map.put_shared_state(bootstrap::make_shared_bootstrap_state());
    state->write([](bootstrap::BootstrapState& s) { s = failed_third_try(); });
    // Holding the ticket makes a run count as under way while the retry is called.
    auto ticket = bootstrap::try_begin_run(state);
    ASSERT_TRUE(ticket);
    EXPECT_EQ(call_command(app, "retry_bootstrap"), "null");
    // The old failure is still there in full: neither claiming the run nor the refused retry
    // touched the state.
    EXPECT_EQ(state->read([](const bootstrap::BootstrapState& s) { return s; }), failed_third_try());
}

TEST(RetryBootstrap, WithoutADataDirectoryResetsAndStartsNothing) {
    FakeShellApp app;
    app.data_dir_error = "no home directory";
    auto state = app.map.put_shared_state(bootstrap::make_shared_bootstrap_state());
    state->write([](bootstrap::BootstrapState& s) { s = failed_third_try(); });
    // The retry fails on the directory, yet the next poll shows a new state, so the reset isn't
    // undone by the failure.
    EXPECT_EQ(call_command(app, "retry_bootstrap"),
              std::unexpected(std::string("app_data_dir: no home directory")));
    EXPECT_EQ(call_command(app, "get_bootstrap_state"), k_fresh);
    // The failed retry must not leave a run marked as under way, since that would turn later
    // retries into no-ops.
    EXPECT_FALSE(bootstrap::run_in_progress(state));
}

TEST(OpenBootstrapLogs, OpensTheSetupLogOrSaysWhyNot) {
    FakeShellApp app;
    app.data_dir = "/data/com.brellwyn.app";
    EXPECT_EQ(call_command(app, "open_bootstrap_logs"), "null");
    EXPECT_EQ(app.operations(),
              std::vector<std::string>{"open_path /data/com.brellwyn.app/logs/bootstrap.log"});
    app.open_path_error = "no application for text/plain";
    EXPECT_EQ(call_command(app, "open_bootstrap_logs"),
              std::unexpected(std::string("open: no application for text/plain")));
    // open_path_error is still set, so this also shows that the directory is looked up first and
    // its error wins.
    app.data_dir_error = "unknown home";
    EXPECT_EQ(call_command(app, "open_bootstrap_logs"),
              std::unexpected(std::string("app_data_dir: unknown home")));
}

}  // namespace
