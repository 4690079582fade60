// The run events and the tray's quit against a real kernel process (the dev-kernel), started by the
// sidecar's watcher as the shell starts it: the first stopping event ends the kernel, later ones
// find nothing; a kernel that is still starting is stopped too; one that already ended is no error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "fake_app.h"
#include "shell/process_exit.h"
#include "shell/run_events.h"
#include "shell/tray.h"
#include "sidecar/kernel_supervisor.h"
#include "sidecar/sidecar_handle.h"
#include "support/env.h"
#include "support/files.h"

namespace brellwyn::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeApp;

// The pid of a live process whose executable is `exe`, or 0.
pid_t find_process(const fs::path& exe) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ignored;
        if (fs::read_symlink(entry.path() / "exe", ignored) != exe) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z') continue;
        return static_cast<pid_t>(std::stoi(name));
    }
    return 0;
}

// The kernel starts as a real process: allow for a loaded machine.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    return test::wait_until(condition, limit);
}

class KernelLifetime : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_root.empty());
        const fs::path kernel_dir = m_root / "runtime" / "brellwyn-core";
        fs::create_directories(kernel_dir);
        m_exe = kernel_dir / "brellwyn-sidecar";
        fs::copy_file(BRELLWYN_DEV_KERNEL, m_exe);
        fs::permissions(m_exe, fs::perms::owner_all);
    }
    void TearDown() override {
        if (pid_t pid = find_process(m_exe)) kill(pid, SIGKILL);
    }

    // The watcher as setup starts it, with the installer already at ready, on a runtime of the
    // test's own.
    std::shared_ptr<sidecar::KernelSupervisor> start_watcher(FakeApp& app) {
        sidecar::WatcherConfig config;
        config.state_map = &app.state();
        config.bootstrap_state = bootstrap::make_shared_bootstrap_state();
        config.bootstrap_state->write(
            [](bootstrap::BootstrapState& s) { s.phase = bootstrap::BootstrapPhase::Ready; });
        config.setup_log = core::SharedLog::open(setup_log_path());
        config.data_dir = m_root;
        config.runtime = &*m_runtime;
        auto supervisor = sidecar::install_kernel_supervisor(app.state(), std::move(config));
        supervisor->start_watcher();
        return supervisor;
    }
    fs::path setup_log_path() const { return m_root / "setup.log"; }

    const test::TempDir m_temp{"brellwyn-shell-kernel"};
    const fs::path m_root = m_temp.path();
    test::ScopedEnv m_no_ready{"BRELLWYN_DEV_KERNEL_NO_READY", std::nullopt};
    fs::path m_exe;
    // Its end waits for the tasks it runs, the watcher's among them.
    std::optional<core::AsyncRuntime> m_runtime{std::in_place};
};

TEST_F(KernelLifetime, FirstStoppingEventEndsTheKernelLaterOnesFindNothing) {
    FakeApp app;
    auto supervisor = start_watcher(app);
    ASSERT_TRUE(eventually([&] { return app.find_shared_state<sidecar::SidecarHandle>() != nullptr; }));
    const pid_t kernel = find_process(m_exe);
    ASSERT_NE(kernel, 0);

    using platform::ShellRunEvent;
    on_run_event(app,
                 ShellRunEvent{ShellRunEvent::WindowEvent{"morning", {platform::WindowChange::Destroyed{}}}});
    // Stopped and reaped by the time the call returns.
    EXPECT_EQ(find_process(m_exe), 0);
    EXPECT_NE(kill(kernel, 0), 0);

    const auto start = std::chrono::steady_clock::now();
    on_run_event(app, ShellRunEvent{ShellRunEvent::ExitRequested{std::nullopt, nullptr}});
    on_run_event(app, ShellRunEvent{ShellRunEvent::Exit{0}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(supervisor->state(), sidecar::WatcherState::Stopped);
}

TEST_F(KernelLifetime, KernelThatEndedByItselfIsNoError) {
    FakeApp app;
    start_watcher(app);
    ASSERT_TRUE(eventually([&] { return app.find_shared_state<sidecar::SidecarHandle>() != nullptr; }));
    const pid_t kernel = find_process(m_exe);
    ASSERT_NE(kernel, 0);
    kill(kernel, SIGKILL);
    on_run_event(app, platform::ShellRunEvent{platform::ShellRunEvent::Exit{0}});
    EXPECT_EQ(find_process(m_exe), 0);
}

TEST_F(KernelLifetime, KernelStillStartingIsStoppedAndNoneStartsAfter) {
    m_no_ready.set("1");  // the kernel never reports READY
    FakeApp app;
    start_watcher(app);
    ASSERT_TRUE(eventually([&] { return find_process(m_exe) != 0; }));
    on_run_event(app, platform::ShellRunEvent{platform::ShellRunEvent::ExitRequested{std::nullopt, nullptr}});
    EXPECT_TRUE(eventually([&] { return find_process(m_exe) == 0; }, 5s));
    // Once the watcher's task has returned it has done all it will: one start, nothing published.
    m_runtime.reset();
    EXPECT_EQ(find_process(m_exe), 0);
    EXPECT_EQ(app.find_shared_state<sidecar::SidecarHandle>(), nullptr);
    const std::string log = test::read_file(setup_log_path());
    const std::string start_line = "calling SidecarHandle::spawn";
    const auto first = log.find(start_line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(start_line, first + 1), std::string::npos) << log;
}

TEST_F(KernelLifetime, TrayQuitStopsTheRunningKernelBeforeExiting) {
    FakeApp app;
    start_watcher(app);
    ASSERT_TRUE(eventually([&] { return app.find_shared_state<sidecar::SidecarHandle>() != nullptr; }));
    ASSERT_NE(find_process(m_exe), 0);
    bool kernel_gone_at_exit = false;
    set_exit_hook_for_tests([&](int code) { kernel_gone_at_exit = code == 0 && find_process(m_exe) == 0; });
    // The test hook ends the handler with an exception in place of ending the process.
    bool exited = false;
    try {
        tray_menu_handler(app, platform::MenuItemEvent{"quit"});
    } catch (const std::exception&) {
        exited = true;
    }
    set_exit_hook_for_tests(nullptr);
    EXPECT_TRUE(exited);
    EXPECT_TRUE(kernel_gone_at_exit);
}

}  // namespace
}  // namespace brellwyn::shell
