/*
 * Drives the kernel supervisor's watcher through installer phases written by the test, then checks
 * the setup log, the supervisor's state and what was published in the shared-state map. A test
 * sets the clock, callbacks and phase on the fixture first and asks it for a supervisor
 * afterwards, because the configuration is filled at that moment. With run_watcher the results can
 * be checked as soon as the call returns, while start_watcher runs beside the test, so those tests
 * wait for a log line or a state. Where no dev-kernel is installed, the failed spawn is the sign
 * that a kernel start was tried.
 */
#include "sidecar/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/json.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/shared_state.h"
#include "sidecar/kernel_supervisor.h"
#include "sidecar/wizard_state.h"
#include "sidecar_test_support.h"

namespace brellwyn::sidecar {
namespace {

using namespace std::chrono_literals;
using bootstrap::BootstrapError;
using bootstrap::BootstrapErrorKind;
using bootstrap::BootstrapPhase;
using bootstrap::BootstrapState;
namespace fs = std::filesystem;

// The handle that commands find in the map reads the kernel and cannot stop it: the supervisor is
// the kernel's one owner.
template <class Handle>
concept can_stop_the_kernel = requires(const Handle& h) { h.shutdown(); } || requires(const Handle& h) {
    // Each clause asks only whether the expression compiles on a const handle, and the clauses are
    // joined by "or", so one reachable member is enough to make the concept true.
    h.child;
} || requires(const Handle& h) { h.process; };
// Checked at compile time: giving the handle a public shutdown(), child or process member that a
// const handle can reach stops this test from building.
static_assert(!can_stop_the_kernel<SidecarHandle>);
using test::read_file;
using test::ScopedEnv;
using test::wait_until;

// A clock whose sleeps move the installer on by one scripted phase each, so the watcher's polls
// see exactly the phases the test chooses.
class ScriptedClock final : public core::Clock {
public:
    // The state must be the one the watcher polls, since writing to it is how the script reaches
    // the watcher.
    ScriptedClock(bootstrap::SharedBootstrapState state, std::vector<BootstrapPhase> script)
        : m_state(std::move(state)), m_script(std::move(script)) {}
    // Time stands still here; a test with this clock moves on through the number of sleeps, not
    // through elapsed time.
    std::chrono::steady_clock::time_point now() const override { return {}; }
    std::chrono::system_clock::time_point wall_now() const override { return {}; }
    // Records the requested length and then publishes the next phase, so the watcher finds a new
    // phase at its next poll without any real waiting.
    void sleep_for(std::chrono::milliseconds d) override {
        std::lock_guard lock(m_mutex);
        m_sleeps.push_back(d);
        // Past the end of the script the phase is Error, which ends the watcher; a script that is
        // too short therefore cannot leave it polling for ever.
        BootstrapPhase next = m_next < m_script.size() ? m_script[m_next++] : BootstrapPhase::Error;
        m_state->write([&](BootstrapState& s) { s.phase = next; });
    }
    // Returns a copy made under the lock, so the caller can compare it while the clock is still in
    // use.
    std::vector<std::chrono::milliseconds> sleeps() const {
        std::lock_guard lock(m_mutex);
        return m_sleeps;
    }

private:
    bootstrap::SharedBootstrapState m_state;
    std::vector<BootstrapPhase> m_script;
    std::size_t m_next = 0;
    // Mutable so that the const sleeps() can lock it too.
    mutable std::mutex m_mutex;
    std::vector<std::chrono::milliseconds> m_sleeps;
};

// Holds what a supervisor needs for one test. The supervisor gets raw pointers to the clock and
// the runtime, so the fixture has to outlive it; tests declare the fixture first for that reason.
struct WatcherFixture {
    test::TempDir dir;
    core::SharedStateMap map;
    core::AsyncRuntime runtime;
    bootstrap::SharedBootstrapState state = bootstrap::make_shared_bootstrap_state();
    fs::path setup_log_path = dir.path() / "logs" / "bootstrap.log";
    // A test that wants another clock must replace this before calling supervisor(), which passes
    // on the bare pointer; replacing it later would leave that pointer dangling.
    std::unique_ptr<core::Clock> clock = std::make_unique<core::ManualClock>();

    // Both callbacks are copied into the configuration by supervisor(), so assigning them after
    // that call has no effect on the watcher.
    std::function<void()> on_installer_error_read;
    std::function<void(const WizardState&)> on_wizard_state_published;

    // Installs a supervisor into the fixture's map without starting the watcher; the test chooses
    // between run_watcher and start_watcher.
    std::shared_ptr<KernelSupervisor> supervisor(std::chrono::milliseconds ready_wait = k_ready_wait) {
        WatcherConfig config;
        config.on_installer_error_read = on_installer_error_read;
        config.on_wizard_state_published = on_wizard_state_published;
        config.bootstrap_state = state;
        config.setup_log = core::SharedLog::open(setup_log_path);
        config.data_dir = dir.path();
        config.clock = clock.get();
        config.runtime = &runtime;
        config.ready_wait = ready_wait;
        return install_kernel_supervisor(map, std::move(config));
    }
    // Reads the file afresh on each call, so a result taken earlier does not show lines written
    // since.
    std::vector<std::string> setup_lines() const { return test::lines_of(read_file(setup_log_path)); }
};

TEST(Watcher, InstallerErrorIsReportedAndNothingStarts) {
    struct Case {
        std::optional<BootstrapError> error;
        std::optional<bootstrap::BootstrapAttempt> attempt;
        std::string report;
    };
    // The three cases cover the optional parts of the report: the attempt count appears only when
    // an attempt was recorded, and a missing error gives "no error detail recorded" in place of
    // kind and message.
    const std::vector<Case> cases = {
        {BootstrapError{BootstrapErrorKind::Network, "boom"}, bootstrap::BootstrapAttempt{3, 3},
         "[setup] bootstrap reached Error phase (after 3/3 attempts); kind=Network message=boom; sidecar "
         "will not be "
         "spawned (BootstrapWindow shows the error)"},
        {BootstrapError{BootstrapErrorKind::VersionMismatch, "version mismatch: shell=0.7.3, manifest=0.8.0"},
         std::nullopt,
         "[setup] bootstrap reached Error phase; kind=VersionMismatch message=version mismatch: shell=0.7.3, "
         "manifest=0.8.0; sidecar will not be spawned (BootstrapWindow shows the error)"},
        {std::nullopt, std::nullopt,
         "[setup] bootstrap reached Error phase; no error detail recorded; sidecar will not be spawned "
         "(BootstrapWindow shows the error)"},
    };
    for (const auto& c : cases) {
        WatcherFixture f;
        f.state->write([&](BootstrapState& s) {
            s.phase = BootstrapPhase::Error;
            s.error = c.error;
            s.attempt = c.attempt;
        });
        auto supervisor = f.supervisor();
        supervisor->run_watcher();
        // Comparing the whole log, not just the report, also proves that no spawn line was
        // written.
        EXPECT_EQ(f.setup_lines(), (std::vector<std::string>{"[setup] spawn watcher task started",
                                                             "[setup] bootstrap phase = Error", c.report}));
        EXPECT_EQ(supervisor->state(), WatcherState::EndedAtInstallerError);
        // Not even the default wizard state is stored here, unlike the case where the installer
        // succeeds and the kernel then fails to start.
        EXPECT_EQ(f.map.find_shared_state<WizardState>(), nullptr);
        EXPECT_EQ(f.map.find_shared_state<SidecarHandle>(), nullptr);
    }
}

// The first poll happens before any sleep and sees Idle; the script then gives Idle, Manifest,
// Manifest, DownloadingCore and Error. That is six polls but four phase lines, since the second
// Idle and the second Manifest change nothing.
TEST(Watcher, PollsEvery500MsAndLogsOnlyChangedPhases) {
    WatcherFixture f;
    f.clock = std::make_unique<ScriptedClock>(
        f.state, std::vector{BootstrapPhase::Idle, BootstrapPhase::Manifest, BootstrapPhase::Manifest,
                             BootstrapPhase::DownloadingCore, BootstrapPhase::Error});
    auto supervisor = f.supervisor();
    supervisor->run_watcher();
    auto lines = f.setup_lines();
    lines.pop_back();  // the error report
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[setup] spawn watcher task started", "[setup] bootstrap phase = Idle",
                         "[setup] bootstrap phase = Manifest", "[setup] bootstrap phase = DownloadingCore",
                         "[setup] bootstrap phase = Error"}));
    // The cast is valid because this test put a ScriptedClock into the fixture above.
    auto sleeps = static_cast<ScriptedClock&>(*f.clock).sleeps();
    // Five sleeps for five scripted phases: one before each later poll, and none after Error has
    // been seen.
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(5, 500ms));
}

TEST(Watcher, MissingExecutablePublishesOnlyTheDefaultWizardState) {
    WatcherFixture f;
    f.state->write([](BootstrapState& s) { s.phase = BootstrapPhase::Ready; });
    auto supervisor = f.supervisor();
    supervisor->run_watcher();
    // The path is written out instead of being taken from kernel_exe_relative_path(), so a change
    // to the agreed location shows up here.
    const std::string exe = (f.dir.path() / "runtime/brellwyn-core/brellwyn-sidecar").string();
    EXPECT_EQ(
        f.setup_lines(),
        (std::vector<std::string>{"[setup] spawn watcher task started", "[setup] bootstrap phase = Ready",
                                  "[setup] calling SidecarHandle::spawn (exe=" + exe + ")",
                                  "[setup] sidecar failed to start: failed to spawn sidecar: No such file or "
                                  "directory"}));
    EXPECT_EQ(supervisor->state(), WatcherState::KernelFailed);
    EXPECT_EQ(f.map.find_shared_state<SidecarHandle>(), nullptr);
    // A failed start still leaves a default record in the map, although there is no handle to go
    // with it.
    auto wizard = f.map.find_shared_state<WizardState>();
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(*wizard, default_wizard_state());
}

TEST(Watcher, StartedKernelIsPublishedWithItsWizardStateAndTheTokenStaysOutOfLogs) {
    WatcherFixture f;
    test::install_dev_kernel(f.dir.path());
    f.state->write([](BootstrapState& s) { s.phase = BootstrapPhase::Ready; });
    auto supervisor = f.supervisor();
    // Capture has to begin before the watcher runs, or a token printed during the start would
    // escape the check below.
    testing::internal::CaptureStderr();
    supervisor->run_watcher();
    auto handle = f.map.find_shared_state<SidecarHandle>();
    ASSERT_NE(handle, nullptr);
    auto wizard = f.map.find_shared_state<WizardState>();
    ASSERT_NE(wizard, nullptr);
    // These two values come from the dev-kernel's own record and show that it was fetched, not
    // replaced by the default.
    EXPECT_TRUE(wizard->demo_mode);
    EXPECT_EQ(wizard->demo_deck, "northstar");
    EXPECT_EQ(supervisor->state(), WatcherState::KernelStarted);
    EXPECT_EQ(f.setup_lines().back(), "[setup] sidecar ready at " + handle->base_url);

    supervisor->stop_kernel();
    // Fails only if the handle reports a live kernel and the supervisor still holds it; either one
    // being false is enough.
    EXPECT_FALSE(handle->is_alive() && supervisor->holds_kernel());
    const fs::path sidecar_log = f.dir.path() / "logs" / "sidecar.log";
    // The log is still being written after the stop, so the test waits for the closing line before
    // searching; otherwise a token logged late could be missed.
    EXPECT_TRUE(
        wait_until([&] { return read_file(sidecar_log).find("stdout closed") != std::string::npos; }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(f.setup_log_path).find(handle->token), std::string::npos);
    EXPECT_EQ(read_file(sidecar_log).find(handle->token), std::string::npos);
    EXPECT_EQ(err.find(handle->token), std::string::npos);
}

TEST(Watcher, WizardStateFetchFailureStillPublishesTheHandle) {
    WatcherFixture f;
    test::install_dev_kernel(f.dir.path());
    // Set before the watcher runs so that the spawned kernel inherits it. The value makes the
    // wizard-state request answer with status 404 and the text "gone", both of which come back in
    // the expected message.
    ScopedEnv env("BRELLWYN_DEV_KERNEL_FAULTS", "ipc/wizard/state=status:404:gone");
    f.state->write([](BootstrapState& s) { s.phase = BootstrapPhase::Ready; });
    auto supervisor = f.supervisor();
    testing::internal::CaptureStderr();
    supervisor->run_watcher();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[brellwyn] wizard-state fetch failed: sidecar HTTP 404 Not Found: gone\n"),
              std::string::npos);
    // This failure is reported on standard error only; the setup log stays free of it.
    EXPECT_EQ(read_file(f.setup_log_path).find("wizard-state fetch failed"), std::string::npos);
    ASSERT_NE(f.map.find_shared_state<SidecarHandle>(), nullptr);
    ASSERT_NE(f.map.find_shared_state<WizardState>(), nullptr);
    // The default record stands in for the one that could not be fetched, so readers of the map
    // find a record either way.
    EXPECT_EQ(*f.map.find_shared_state<WizardState>(), default_wizard_state());
    supervisor->stop_kernel();
}

TEST(Watcher, StopKernelEndsAKernelStillWaitingForReady) {
    WatcherFixture f;
    test::install_dev_kernel(f.dir.path());
    // The first switch keeps the kernel from announcing READY and the second makes it print
    // "started", which gives the test a line to wait for while the watcher is held in its READY
    // wait.
    ScopedEnv env("BRELLWYN_DEV_KERNEL_NO_READY", "1");
    ScopedEnv early("BRELLWYN_DEV_KERNEL_BEFORE_READY", "started");
    f.state->write([](BootstrapState& s) { s.phase = BootstrapPhase::Ready; });
    auto supervisor = f.supervisor();  // the full 15 s READY wait
    ASSERT_TRUE(supervisor->start_watcher());
    // A second start is refused while the first watcher is still running.
    EXPECT_FALSE(supervisor->start_watcher());
    const fs::path sidecar_log = f.dir.path() / "logs" / "sidecar.log";
    // The readers start only after the child is registered, so a logged kernel line proves it is.
    ASSERT_TRUE(
        wait_until([&] { return read_file(sidecar_log).find("[sidecar] started\n") != std::string::npos; }));

    auto begin = std::chrono::steady_clock::now();
    supervisor->stop_kernel();
    // The message names the configured limit of 15 s, not the time that passed, so it reads the
    // same when the stop cuts the wait short.
    ASSERT_TRUE(wait_until([&] {
        return read_file(f.setup_log_path)
                   .find("sidecar failed to start: sidecar did not emit READY marker in 15s") !=
               std::string::npos;
    }));
    // Well below the 15 s limit, so the wait must have been ended by the stop and not by its own
    // timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_EQ(f.map.find_shared_state<SidecarHandle>(), nullptr);
    // The stop takes precedence over the failed start: the state is Stopped, not KernelFailed, and
    // a later restart is refused.
    EXPECT_EQ(supervisor->state(), WatcherState::Stopped);
    EXPECT_EQ(supervisor->restart_watcher_after_error(), RestartResult::Stopping);
}

// Real waits, but a poll that would last a minute: only the installer's end can wake the watcher
// in time.
class MinuteClock final : public core::Clock {
public:
    std::chrono::steady_clock::time_point now() const override { return core::real_clock().now(); }
    std::chrono::system_clock::time_point wall_now() const override { return core::real_clock().wall_now(); }
    void sleep_for(std::chrono::milliseconds d) override { core::real_clock().sleep_for(d); }
    // Ignores the poll length asked for and waits a minute instead, so a watcher that relied on
    // the poll running out would be far too late for the test.
    void sleep_waiting(std::chrono::milliseconds,
                       const std::function<void(std::chrono::milliseconds)>& wait) override {
        wait(std::chrono::minutes(1));
    }
};

TEST(Watcher, ReadyInstallerWakesThePoll) {
    WatcherFixture f;
    f.clock = std::make_unique<MinuteClock>();
    test::install_dev_kernel(f.dir.path());
    f.state->write([](BootstrapState& s) { s.phase = BootstrapPhase::DownloadingCore; });
    auto supervisor = f.supervisor();
    ASSERT_TRUE(supervisor->start_watcher());
    // Waits until the watcher has seen the unfinished phase; writing Ready earlier could let its
    // first poll find it, and no wake-up would be tested.
    ASSERT_TRUE(wait_until([&] {
        return read_file(f.setup_log_path).find("bootstrap phase = DownloadingCore") != std::string::npos;
    }));
    f.state->write([](BootstrapState& s) { s.phase = BootstrapPhase::Ready; });
    ASSERT_TRUE(wait_until([&] { return supervisor->state() == WatcherState::KernelStarted; }));
    supervisor->stop_kernel();
}

// The shell tells the page of the stored record through the watcher's callback: once per start,
// with the record as stored, and with the handle already in the map when the kernel runs, so that
// a page that sees the record finds the kernel.
TEST(Watcher, EveryStoredWizardStateIsHeardOnceAfterTheHandle) {
    struct Case {
        std::string name;
        bool install;
        std::optional<std::string> faults;
        // Whether the record is expected from the kernel; if not, it must equal the default.
        bool kernel_record;
        bool handle;
    };
    const std::vector<Case> cases = {
        {"started", true, std::nullopt, true, true},
        {"record fetch fails", true, "ipc/wizard/state=status:404:gone", false, true},
        {"missing executable", false, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WatcherFixture f;
        if (c.install) test::install_dev_kernel(f.dir.path());
        ScopedEnv env("BRELLWYN_DEV_KERNEL_FAULTS", c.faults);
        f.state->write([](BootstrapState& s) { s.phase = BootstrapPhase::Ready; });
        std::vector<WizardState> heard;
        std::vector<bool> stored_then;
        std::vector<bool> handle_then;
        // The map is looked up inside the callback because the order matters: a check after the
        // run could not tell whether the record and handle were there before the callback.
        f.on_wizard_state_published = [&](const WizardState& record) {
            heard.push_back(record);
            const auto stored = f.map.find_shared_state<WizardState>();
            stored_then.push_back(stored != nullptr && *stored == record);
            handle_then.push_back(f.map.find_shared_state<SidecarHandle>() != nullptr);
        };
        auto supervisor = f.supervisor();
        testing::internal::CaptureStderr();
        supervisor->run_watcher();
        (void)testing::internal::GetCapturedStderr();
        // Must stop the test on failure, since the checks below read element 0 of all three
        // vectors.
        ASSERT_EQ(heard.size(), 1U);
        EXPECT_EQ(heard[0].demo_mode, c.kernel_record);
        if (!c.kernel_record) {
            EXPECT_EQ(heard[0], default_wizard_state());
        }
        EXPECT_TRUE(stored_then[0]);
        EXPECT_EQ(handle_then[0], c.handle);
        // Also called in the case without an executable, where there is no kernel to stop.
        supervisor->stop_kernel();
    }
}

TEST(Watcher, RestartAfterInstallerErrorStartsExactlyOneKernel) {
    WatcherFixture f;
    test::install_dev_kernel(f.dir.path());
    auto supervisor = f.supervisor();
    // Before a watcher has ended at an installer error, a restart is refused and starts nothing.
    EXPECT_EQ(supervisor->restart_watcher_after_error(), RestartResult::NotAfterInstallerError);

    f.state->write([](BootstrapState& s) {
        s.phase = BootstrapPhase::Error;
        s.error = BootstrapError{BootstrapErrorKind::Network, "offline"};
    });
    ASSERT_TRUE(supervisor->start_watcher());
    ASSERT_TRUE(wait_until([&] { return supervisor->state() == WatcherState::EndedAtInstallerError; }));

    // The retried run reaches ready; the retry command restarts the watcher, twice by a double click.
    f.state->write([](BootstrapState& s) {
        // The whole state is reset first, so the old error does not remain beside the Ready phase.
        s = BootstrapState{};
        s.phase = BootstrapPhase::Ready;
    });
    EXPECT_EQ(supervisor->restart_watcher_after_error(), RestartResult::Restarted);
    // The first restart has already left the ended-at-error state, which is what makes the second
    // click a refusal instead of a second watcher.
    EXPECT_EQ(supervisor->restart_watcher_after_error(), RestartResult::NotAfterInstallerError);
    // Longer than the 15 s READY wait, so a slow kernel start is not cut off by the test itself.
    ASSERT_TRUE(wait_until([&] { return supervisor->state() == WatcherState::KernelStarted; }, 20s));
    auto handle = f.map.find_shared_state<SidecarHandle>();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(handle->is_alive());

    const std::string sidecar_log = read_file(f.dir.path() / "logs" / "sidecar.log");
    // Counts spawn lines in the sidecar log, so a second kernel would be noticed even if it had
    // ended by now.
    std::size_t spawns = 0;
    for (const auto& line : test::lines_of(sidecar_log)) {
        spawns += line.starts_with("[brellwyn] spawn exe=") ? 1 : 0;
    }
    EXPECT_EQ(spawns, 1u);
    // The restarted watcher kept writing to the same setup log.
    auto lines = f.setup_lines();
    // One line from the first watcher and one from the restart; the refused second click adds
    // none.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[setup] spawn watcher task started"), 2);
    EXPECT_EQ(lines.back(), "[setup] sidecar ready at " + handle->base_url);

    supervisor->stop_kernel();
    EXPECT_FALSE(supervisor->holds_kernel());
}

TEST(Watcher, RetryWhileTheErrorIsBeingReportedStartsTheWatcherAgain) {
    WatcherFixture f;
    f.state->write([](BootstrapState& s) {
        s.phase = BootstrapPhase::Error;
        s.error = BootstrapError{BootstrapErrorKind::Network, "offline"};
    });
    // Declared before the callback, which captures it by reference, and assigned before the
    // watcher runs and calls it.
    std::shared_ptr<KernelSupervisor> supervisor;
    std::optional<RestartResult> retried;
    // The retry lands after the watcher has read the error and before it has ended.
    f.on_installer_error_read = [&] {
        f.state->write([](BootstrapState& s) {
            s = BootstrapState{};
            s.phase = BootstrapPhase::Ready;
        });
        // Called from within the watcher's own run, so the restart must be accepted without
        // waiting for that run to end.
        retried = supervisor->restart_watcher_after_error();
    };
    supervisor = f.supervisor();
    supervisor->run_watcher();
    EXPECT_EQ(retried, RestartResult::Restarted);
    // The missing executable makes the kernel start fail at once: enough to see that one was tried.
    ASSERT_TRUE(wait_until([&] { return supervisor->state() == WatcherState::KernelFailed; }));
    const auto lines = f.setup_lines();
    // The seven lines are start, Error phase, report, second start, Ready phase, spawn call and
    // spawn failure; the assertion also guards the indexes up to 6.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_TRUE(lines[2].starts_with("[setup] bootstrap reached Error phase; kind=Network message=offline"));
    EXPECT_EQ(lines[3], "[setup] spawn watcher task started");  // after the report, not inside it
    EXPECT_EQ(lines[4], "[setup] bootstrap phase = Ready");
    EXPECT_TRUE(lines[6].starts_with("[setup] sidecar failed to start: "));
}

TEST(Watcher, RetryRacingTheErrorReportIsNeverLost) {
    // The retry runs beside the watcher at a spread of moments during its error report; wherever
    // it lands, the retried run that reaches ready gets a kernel start.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        WatcherFixture f;
        f.state->write([](BootstrapState& s) {
            s.phase = BootstrapPhase::Error;
            s.error = BootstrapError{BootstrapErrorKind::Network, "offline"};
        });
        auto supervisor = f.supervisor();
        ASSERT_TRUE(supervisor->start_watcher());
        // From the phase line on, the watcher is reporting; the retry comes a little later each round.
        const auto limit = std::chrono::steady_clock::now() + 10s;
        // Polls without sleeping so that the retry can land close behind the phase line; the limit
        // keeps a watcher that logs nothing from hanging the test.
        while (read_file(f.setup_log_path).find("bootstrap phase = Error") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit);
        }
        // Gives 0 to 195 microseconds in steps of 5: round 47 has 47 % 40 = 7, so 35. Over 200
        // rounds each delay is used five times.
        const auto delay = std::chrono::microseconds(round % 40 * 5);
        // Spins instead of sleeping, because a sleep can overshoot by more than these few
        // microseconds.
        for (auto until = std::chrono::steady_clock::now() + delay;
             std::chrono::steady_clock::now() < until;) {
        }
        f.state->write([](BootstrapState& s) {
            s = BootstrapState{};
            s.phase = BootstrapPhase::Ready;
        });
        (void)supervisor->restart_watcher_after_error();
        // Accepts both end states so that a lost retry is caught by the next assertion, which
        // shows the state, instead of by a timeout. No kernel is installed, so KernelFailed proves
        // that a start was tried.
        ASSERT_TRUE(wait_until([&] {
            const WatcherState now = supervisor->state();
            return now == WatcherState::KernelFailed || now == WatcherState::EndedAtInstallerError;
        }));
        ASSERT_EQ(supervisor->state(), WatcherState::KernelFailed);
    }
}

}  // namespace
}  // namespace brellwyn::sidecar
