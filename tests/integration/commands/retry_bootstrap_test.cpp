// retry_bootstrap with the real installer and the sidecar's supervisor: after the watcher ended at
// the installer's error, a retried run that reaches ready starts the kernel, exactly once.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "bootstrap/state.h"
#include "commands/kernel_lookup.h"
#include "fake_shell_app.h"
#include "run_program.h"
#include "sidecar/kernel_supervisor.h"
#include "sidecar/wizard_state.h"
#include "support/env.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using namespace brellwyn;
using namespace brellwyn::commands::testing;

// The retried run downloads and starts a kernel: minutes are allowed under load.
bool wait_until(const std::function<bool()>& done) {
    return test::wait_until(done, std::chrono::seconds(60));
}

class RetryBootstrapWithSupervisor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.empty());
        fs::create_directories(m_dir / "kernel");
        fs::copy_file(BRELLWYN_DEV_KERNEL, m_dir / "kernel" / "brellwyn-sidecar");
        // The release folder is served from a local server; its address goes into the manifest.
        fs::create_directories(m_dir / "release");
        ASSERT_TRUE(m_server.set_mount_point("/", (m_dir / "release").string()));
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        const std::string base = "http://127.0.0.1:" + std::to_string(m_port);
        ASSERT_TRUE(
            run_program({"python3", std::string(BRELLWYN_SOURCE_DIR) + "/tools/make-release/make-release.py",
                         "--kernel-dir", (m_dir / "kernel").string(), "--out", (m_dir / "release").string(),
                         "--base-url", base, "--key-dir", (m_dir / "keys").string()}));
        std::ifstream key(m_dir / "release" / "public-key.txt");
        std::getline(key, m_app.release.public_key);
        m_app.release.release_server = base;
        m_app.data_dir = m_dir / "data";
        fs::create_directories(m_app.data_dir);
    }
    void TearDown() override {
        if (auto supervisor = m_app.map.find_shared_state<sidecar::KernelSupervisor>())
            supervisor->stop_kernel();
        m_server.stop();
        if (m_thread.joinable()) m_thread.join();
    }

    const test::TempDir m_temp{"brellwyn-retry"};
    const fs::path m_dir = m_temp.path();
    FakeShellApp m_app;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

TEST_F(RetryBootstrapWithSupervisor, StartsTheKernelOnceAfterTheWatcherEndedAtTheError) {
    // The launch run has failed: the record is in phase error and the watcher has ended there.
    auto state = m_app.map.put_shared_state(bootstrap::make_shared_bootstrap_state());
    state->write([](bootstrap::BootstrapState& s) {
        s.phase = bootstrap::BootstrapPhase::Error;
        s.error = bootstrap::BootstrapError{bootstrap::BootstrapErrorKind::Network, "connection refused"};
    });
    auto supervisor = sidecar::install_kernel_supervisor(
        m_app.map, sidecar::WatcherConfig{&m_app.map, state, core::SharedLog{}, m_app.data_dir});
    ASSERT_TRUE(supervisor->start_watcher());
    ASSERT_TRUE(
        wait_until([&] { return supervisor->state() == sidecar::WatcherState::EndedAtInstallerError; }));
    EXPECT_TRUE(
        call_command(m_app, "get_pending_count").error().starts_with("Brellwyn's kernel didn't start: "));

    EXPECT_EQ(call_command(m_app, "retry_bootstrap"), "null");
    ASSERT_TRUE(wait_until([&] { return supervisor->state() == sidecar::WatcherState::KernelStarted; }))
        << call_command(m_app, "get_bootstrap_state").value_or("?");
    EXPECT_EQ(call_command(m_app, "get_bootstrap_state").value_or(""),
              R"({"phase":"ready","bytes_downloaded":)" +
                  std::to_string(fs::file_size(m_dir / "release" / "packs" / "sidecar-core-1.0.0.zip")) +
                  R"(,"bytes_total":)" +
                  std::to_string(fs::file_size(m_dir / "release" / "packs" / "sidecar-core-1.0.0.zip")) +
                  R"(,"error":null,"attempt":null})");
    const auto first = m_app.map.find_shared_state<sidecar::SidecarHandle>();
    ASSERT_TRUE(first);
    const auto count = call_command(m_app, "get_pending_count");
    ASSERT_TRUE(count) << count.error();

    // A further retry runs the installer again (the installed pack now matches) but never starts a
    // second kernel: the published handle stays the one kernel of the process.
    EXPECT_EQ(call_command(m_app, "retry_bootstrap"), "null");
    ASSERT_TRUE(wait_until([&] {
        return call_command(m_app, "get_bootstrap_state").value_or("").starts_with(R"({"phase":"ready")");
    }));
    EXPECT_EQ(supervisor->state(), sidecar::WatcherState::KernelStarted);
    EXPECT_EQ(m_app.map.find_shared_state<sidecar::SidecarHandle>(), first);
    EXPECT_TRUE(first->is_alive());
}

// While the kernel starts, get_wizard_state answers the default record before it returns and
// never waits for the kernel; the kernel's record is the answer once the watcher has stored it,
// and the shell hears of that record then.
TEST_F(RetryBootstrapWithSupervisor, WizardStateAskedWhileTheKernelStartsIsTheDefaultAtOnce) {
    auto state = m_app.map.put_shared_state(bootstrap::make_shared_bootstrap_state());
    state->write([](bootstrap::BootstrapState& s) { s.phase = bootstrap::BootstrapPhase::Error; });
    sidecar::WatcherConfig config{&m_app.map, state, core::SharedLog{}, m_app.data_dir};
    std::mutex mutex;
    std::vector<sidecar::WizardState> heard;
    config.on_wizard_state_published = [&](const sidecar::WizardState& record) {
        std::lock_guard lock(mutex);
        heard.push_back(record);
    };
    auto supervisor = sidecar::install_kernel_supervisor(m_app.map, std::move(config));
    ASSERT_TRUE(supervisor->start_watcher());
    ASSERT_TRUE(
        wait_until([&] { return supervisor->state() == sidecar::WatcherState::EndedAtInstallerError; }));
    const std::string default_record = sidecar::write_wizard_state(sidecar::default_wizard_state());
    EXPECT_EQ(call_command(m_app, "get_wizard_state").value_or(""), default_record);

    // The kernel's record comes late, so the question is asked while the kernel starts. The fault
    // stays in the environment until the kernel's process is held (it has been started, so it has
    // the fault); then whatever the variable was before comes back.
    {
        const test::ScopedEnv faults("BRELLWYN_DEV_KERNEL_FAULTS", "ipc/wizard/state=slow:1500");
        EXPECT_EQ(call_command(m_app, "retry_bootstrap"), "null");
        ASSERT_TRUE(wait_until([&] {
            return supervisor->holds_kernel() && supervisor->state() == sidecar::WatcherState::StartingKernel;
        }));
    }
    auto asked = start_call(m_app, "get_wizard_state", json_args("{}"));
    ASSERT_TRUE(asked->handled);
    ASSERT_EQ(asked->future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(asked->future.get().value_or(""), default_record);

    ASSERT_TRUE(wait_until([&] { return supervisor->state() == sidecar::WatcherState::KernelStarted; }));
    const auto published = m_app.map.find_shared_state<sidecar::WizardState>();
    ASSERT_TRUE(published);
    EXPECT_TRUE(published->demo_mode);
    EXPECT_EQ(call_command(m_app, "get_wizard_state").value_or(""), sidecar::write_wizard_state(*published));
    std::lock_guard lock(mutex);
    EXPECT_EQ(heard, std::vector<sidecar::WizardState>{*published});
}

}  // namespace
