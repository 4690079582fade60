// The setup step, the run events, the tray and the single-instance callback, on a headless
// stand-in of the platform's application.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "fake_app.h"
#include "platform/plugin_commands.h"
#include "shell/context_thread.h"
#include "shell/icons.h"
#include "shell/process_exit.h"
#include "shell/run_events.h"
#include "shell/setup.h"
#include "shell/tray.h"
#include "sidecar/kernel_supervisor.h"
#include "sidecar/wizard_state.h"
#include "support/env.h"
#include "support/files.h"

namespace brellwyn::shell {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;

using brellwyn::test::read_file;

// Fixture that points XDG_DATA_HOME into a temporary directory, so the real setup() can create
// folders and log files without touching the user's own. The order of the members matters: they
// are initialised as declared, m_root takes its path from m_temp, and m_data_home builds its value
// from m_root.
class TempHome : public ::testing::Test {
protected:
    // With an empty root, data_dir() would be a relative path and the tests would work in the
    // current directory, so each test stops here in that case.
    void SetUp() override { ASSERT_FALSE(m_root.empty()); }
    // Spells out where setup() is expected to put its data: the value of XDG_DATA_HOME followed by
    // the identifier that FakeApp sets. A change of either one has to be made here too.
    fs::path data_dir() const { return m_root / "data" / "com.brellwyn.app"; }
    fs::path log_path() const { return data_dir() / "logs" / "bootstrap.log"; }
    const test::TempDir m_temp{"brellwyn-shell-test"};
    const fs::path m_root = m_temp.path();
    const test::ScopedEnv m_data_home{"XDG_DATA_HOME", (m_root / "data").string()};
};

// Holds what the two fake tasks were given and what the log contained when each was started. The
// service lambdas write into it by reference, so it has to outlive the SetupServices made from it.
struct Recorded {
    std::vector<std::string> order;
    std::optional<bootstrap::BootstrapInputs> bootstrap;
    std::string log_at_bootstrap;
    std::string log_at_watcher;
    bootstrap::SharedBootstrapState watcher_state;
    fs::path watcher_dir;
    bool watcher_log_has_file = false;
    std::function<void(const sidecar::WizardState&)> published;
};

// Builds services that start nothing and only note their call in `rec`. The log path is captured
// by value because callers pass the temporary that log_path() returns, while `rec` is captured by
// reference so the test sees the results.
SetupServices recording_services(Recorded& rec, const fs::path& log) {
    SetupServices services;
    services.release_server = "https://releases.example.test";
    services.public_key = "RWTEST-KEY";
    services.start_bootstrap = [&rec, log](bootstrap::BootstrapInputs inputs) {
        rec.order.push_back("bootstrap");
        // Reading the log inside the call, not after setup(), is what shows which lines were
        // already written when this task was started.
        rec.log_at_bootstrap = read_file(log);
        rec.bootstrap = std::move(inputs);
    };
    services.start_watcher = [&rec, log](core::SharedStateMap&, const fs::path& dir,
                                         bootstrap::SharedBootstrapState state,
                                         const core::SharedLog& setup_log,
                                         std::function<void(const sidecar::WizardState&)> published) {
        // The callback is kept so that a test can play the watcher later and publish a record
        // after setup() has returned.
        rec.published = std::move(published);
        rec.order.push_back("watcher");
        rec.log_at_watcher = read_file(log);
        rec.watcher_state = std::move(state);
        rec.watcher_dir = dir;
        rec.watcher_log_has_file = setup_log.has_file();
    };
    return services;
}

using SetupStep = TempHome;

// Runs the whole successful path once and then checks it from three sides: the order of the
// starts, the values handed to the tasks, and the way from a published record to the page.
TEST_F(SetupStep, BuildsTrayLogsAndStartsBothTasksInOrder) {
    FakeApp app;
    fs::create_directories(log_path().parent_path());
    // An older line is put in the log first. The expected text below begins with the line of this
    // launch, so setup() has to empty the file and not append to it.
    std::ofstream(log_path()) << "a line of the previous launch\n";
    Recorded rec;
    ASSERT_TRUE(setup(app, recording_services(rec, log_path())));

    // The tray is the only thing setup() asks of the application here: no window is shown or
    // focused and no exit is requested.
    EXPECT_EQ(app.calls, (std::vector<std::string>{"tray"}));
    EXPECT_EQ(rec.order, (std::vector<std::string>{"bootstrap", "watcher"}));
    EXPECT_EQ(rec.log_at_bootstrap, "[setup] setup() entered\n");
    // The second line is there for the watcher but was not there for the bootstrap, so it is
    // written between the two starts, after start_bootstrap has returned.
    EXPECT_EQ(rec.log_at_watcher, "[setup] setup() entered\n[setup] bootstrap task spawned\n");
    EXPECT_TRUE(rec.watcher_log_has_file);

    ASSERT_TRUE(rec.bootstrap);
    // The address is the release server, a folder made of "v" and the version, and the file name;
    // the signature adds ".minisig" to the same address. The version is written out here, so the
    // expectation has to follow when the version changes.
    EXPECT_EQ(rec.bootstrap->manifest_url, "https://releases.example.test/v0.7.3/manifest.json");
    EXPECT_EQ(rec.bootstrap->signature_url, "https://releases.example.test/v0.7.3/manifest.json.minisig");
    EXPECT_EQ(rec.bootstrap->public_key, "RWTEST-KEY");
    EXPECT_EQ(rec.bootstrap->data_dir, data_dir());
    EXPECT_EQ(rec.watcher_dir, data_dir());

    // One shared record, in the map and in both tasks, in its initial form.
    const auto stored = app.find_shared_state<core::AsyncRwLock<bootstrap::BootstrapState>>();
    ASSERT_NE(stored, nullptr);
    // These compare pointers, not contents: a copy with equal values would fail, since progress
    // written by one task would then be invisible to the other.
    EXPECT_EQ(stored, rec.bootstrap->state);
    EXPECT_EQ(stored, rec.watcher_state);
    stored->read(
        [](const bootstrap::BootstrapState& state) { EXPECT_EQ(state, bootstrap::BootstrapState{}); });

    // The watcher's stored record reaches each page listener of the wizard-state event at once,
    // and nobody else.
    ASSERT_TRUE(rec.published);
    // The listeners are registered after setup() has handed out the callback, so the callback has
    // to look them up when it runs, not when it is made.
    auto listeners = app.put_shared_state(std::make_shared<platform::EventListeners>());
    listeners->listen("card-update", "morning", 3);
    listeners->listen(std::string(k_wizard_state_event), "morning", 7);
    sidecar::WizardState record;
    record.completed = true;
    record.updated_at = "t";
    // Two ids are registered for the same window under different events. Only id 7 may appear in
    // the script, which shows that the choice is made by event name and not by window.
    rec.published(record);
    EXPECT_EQ(app.emitted,
              (std::vector<std::string>{
                  "morning: window.__BRELLWYN_CHANNEL__ && window.__BRELLWYN_CHANNEL__.emit(7, " +
                  core::write_json(*core::parse_json(sidecar::write_wizard_state(record))) + ");"}));
}

TEST_F(SetupStep, LogThatCannotBeOpenedDoesNotStopTheStart) {
    FakeApp app;
    fs::create_directories(log_path());  // a folder where the file should be
    Recorded rec;
    ASSERT_TRUE(setup(app, recording_services(rec, log_path())));
    EXPECT_EQ(rec.order, (std::vector<std::string>{"bootstrap", "watcher"}));
    // The watcher still receives a log object in this case, one without a file behind it, so its
    // code needs no separate path for a missing log.
    EXPECT_FALSE(rec.watcher_log_has_file);
}

// A failed tray and a failed data directory both have to leave nothing half started: no task, no
// log file and no bootstrap record in the state map.
TEST_F(SetupStep, FailuresEndSetupBeforeAnyTask) {
    struct Case {
        const char* name;
        bool fail_tray;
        bool block_data_dir;
    };
    for (const Case c : {Case{"tray", true, false}, Case{"data dir", false, true}}) {
        FakeApp app;
        app.fail_tray = c.fail_tray;
        // A plain file at the place of the "data" folder makes it impossible to create
        // data/com.brellwyn.app below it.
        if (c.block_data_dir) std::ofstream(m_root / "data") << "a file, not a folder";
        Recorded rec;
        auto result = setup(app, recording_services(rec, log_path()));
        ASSERT_FALSE(result) << c.name;
        EXPECT_FALSE(result.error().empty()) << c.name;
        EXPECT_TRUE(rec.order.empty()) << c.name;
        // This holds for the tray case too, where the data directory could have been created, so a
        // failing tray has to end setup() before the log is opened.
        EXPECT_FALSE(fs::exists(log_path())) << c.name;
        EXPECT_EQ(app.find_shared_state<core::AsyncRwLock<bootstrap::BootstrapState>>(), nullptr) << c.name;
        std::error_code ignored;
        // Both cases share one root. Whatever the tray case left at "data" has to go, because the
        // next case can only put its blocking file there if no folder has that name.
        fs::remove_all(m_root / "data", ignored);
    }
}

TEST(Tray, EntryAsBuilt) {
    FakeApp app;
    ASSERT_TRUE(build_tray(app));
    ASSERT_EQ(app.trays.size(), 1u);
    // The reference points into the vector, so this app must not receive another tray entry while
    // it is in use; the failure check below uses an app of its own.
    const platform::TrayEntrySpec& entry = app.trays[0];
    EXPECT_FALSE(entry.id.has_value());
    EXPECT_EQ(entry.tooltip, "Brellwyn");
    EXPECT_FALSE(entry.title.has_value());
    EXPECT_TRUE(entry.menu_on_left_click);
    EXPECT_FALSE(entry.icon_as_template);
    const IconPixels icon = window_icon();
    EXPECT_EQ(entry.icon.width, 32u);
    EXPECT_EQ(entry.icon.height, 32u);
    EXPECT_TRUE(
        std::equal(entry.icon.rgba.begin(), entry.icon.rgba.end(), icon.rgba.begin(), icon.rgba.end()));
    // An assertion and not an expectation, because the lines below dereference the menu and index
    // its two items.
    ASSERT_TRUE(entry.menu);
    ASSERT_EQ(entry.menu->items.size(), 2u);
    EXPECT_EQ(entry.menu->items[0].id, "show");
    EXPECT_EQ(entry.menu->items[0].text, "Open Virudiz Surface");
    EXPECT_EQ(entry.menu->items[1].id, "quit");
    EXPECT_EQ(entry.menu->items[1].text, "Quit Brellwyn");
    for (const auto& item : entry.menu->items) {
        EXPECT_TRUE(item.enabled);
        EXPECT_FALSE(item.accelerator.has_value());
    }
    // Only the presence of the handlers is checked here; what they do is tested by calling
    // tray_menu_handler and tray_click_handler directly.
    EXPECT_TRUE(entry.menu_handler && entry.mouse_handler);

    FakeApp failing;
    failing.fail_tray = true;
    auto result = build_tray(failing);
    ASSERT_FALSE(result);
    // The platform's own message has to survive in the error text, though other words may stand
    // around it.
    EXPECT_NE(result.error().find("no tray"), std::string::npos);
}

TEST(Tray, ShowBringsTheWindowForwardOtherIdsDoNothing) {
    const std::vector<std::string> shown{"show:morning", "focus:morning"};
    struct Case {
        const char* id;
        bool window;
        std::vector<std::string> calls;
    };
    // The second case has the right id but no window: the handler then makes no call at all,
    // neither show nor focus. An unknown id and an empty one are ignored even though the window
    // exists.
    for (const Case& c :
         {Case{"show", true, shown}, Case{"show", false, {}}, Case{"other", true, {}}, Case{"", true, {}}}) {
        FakeApp app;
        if (c.window) app.add_window("morning");
        tray_menu_handler(app, platform::MenuItemEvent{c.id});
        EXPECT_EQ(app.calls, c.calls) << c.id << " window=" << c.window;
    }
}

TEST(Tray, ClicksOfAnyButtonShowOtherMouseEventsDoNot) {
    using Kind = platform::TrayMouseEvent::Kind;
    // Five kinds, three buttons and two states give 30 events, of which the six with Kind::Click
    // bring the window forward. Press and release count alike, and a double click does nothing of
    // its own.
    for (Kind kind : {Kind::Click, Kind::DoubleClick, Kind::Enter, Kind::Move, Kind::Leave}) {
        for (auto button :
             {platform::MouseButton::Left, platform::MouseButton::Right, platform::MouseButton::Middle}) {
            for (auto state : {platform::MouseButtonState::Down, platform::MouseButtonState::Up}) {
                FakeApp app;
                app.add_window("morning");
                platform::TrayMouseEvent event;
                event.kind = kind;
                event.button = button;
                event.button_state = state;
                tray_click_handler(app, event);
                const std::vector<std::string> expected =
                    kind == Kind::Click ? std::vector<std::string>{"show:morning", "focus:morning"}
                                        : std::vector<std::string>{};
                EXPECT_EQ(app.calls, expected) << static_cast<int>(kind);
            }
        }
    }
}

// Installs a real supervisor in the app's state map. The config keeps a plain pointer to that map,
// so the app has to outlive the supervisor; the tests declare the app first, which makes it the
// last to be destroyed.
std::shared_ptr<sidecar::KernelSupervisor> install_supervisor(FakeApp& app) {
    sidecar::WatcherConfig config;
    config.state_map = &app.state();
    config.bootstrap_state = bootstrap::make_shared_bootstrap_state();
    return sidecar::install_kernel_supervisor(app.state(), std::move(config));
}

TEST(Tray, QuitStopsTheKernelAndThenExitsWithZero) {
    FakeApp app;
    auto supervisor = install_supervisor(app);
    std::vector<std::string> seen;
    // The state is read inside the hook, at the moment of the exit. Checking it after the handler
    // would not show whether the stop came before the exit or after it.
    set_exit_hook_for_tests([&](int code) {
        seen.push_back(supervisor->state() == sidecar::WatcherState::Stopped ? "stopped" : "running");
        seen.push_back("exit:" + std::to_string(code));
    });
    // The test hook ends the handler with an exception in place of ending the process.
    EXPECT_THROW(tray_menu_handler(app, platform::MenuItemEvent{"quit"}), std::runtime_error);
    // The hook refers to locals of this test, so it has to be removed before they go out of scope.
    // EXPECT_THROW lets the test continue on failure, so this line is reached in that case too.
    set_exit_hook_for_tests(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"stopped", "exit:0"}));
    EXPECT_TRUE(app.calls.empty());  // no run events, no exit request through the loop
}

TEST(RunEvents, OnlyTheThreeStoppingEventsStopTheKernel) {
    using platform::ShellRunEvent;
    using platform::WindowChange;
    auto window = [](const char* label, WindowChange change) {
        return ShellRunEvent{ShellRunEvent::WindowEvent{label, std::move(change)}};
    };
    struct Case {
        const char* name;
        ShellRunEvent event;
        bool stops;
    };
    // A chosen "quit" item does not stop the kernel here, since quitting belongs to
    // tray_menu_handler. A close request does not count either, but a destroyed window does,
    // whatever its label.
    const Case cases[] = {
        {"ready", ShellRunEvent{ShellRunEvent::Ready{}}, false},
        {"resumed", ShellRunEvent{ShellRunEvent::Resumed{}}, false},
        {"events cleared", ShellRunEvent{ShellRunEvent::EventsCleared{}}, false},
        {"menu item", ShellRunEvent{ShellRunEvent::MenuItemChosen{"quit"}}, false},
        {"tray icon", ShellRunEvent{ShellRunEvent::TrayIconEvent{"main"}}, false},
        {"page event", ShellRunEvent{ShellRunEvent::PageEvent{"morning"}}, false},
        {"close requested", window("morning", WindowChange{WindowChange::CloseRequested{nullptr}}), false},
        {"resized", window("morning", WindowChange{WindowChange::Resized{1, 2}}), false},
        {"focused", window("morning", WindowChange{WindowChange::Focused{true}}), false},
        {"exit requested", ShellRunEvent{ShellRunEvent::ExitRequested{std::nullopt, nullptr}}, true},
        {"exit", ShellRunEvent{ShellRunEvent::Exit{0}}, true},
        {"morning destroyed", window("morning", WindowChange{WindowChange::Destroyed{}}), true},
        {"other window destroyed", window("other", WindowChange{WindowChange::Destroyed{}}), true},
    };
    for (const Case& c : cases) {
        // Each case gets its own app and supervisor, because a supervisor stopped by one case
        // would make a later event look as if it had stopped it.
        FakeApp app;
        on_run_event(app, c.event);  // no supervisor yet: nothing to stop, nothing fails
        auto supervisor = install_supervisor(app);
        on_run_event(app, c.event);
        EXPECT_EQ(supervisor->state() == sidecar::WatcherState::Stopped, c.stops) << c.name;
        EXPECT_TRUE(app.calls.empty()) << c.name;  // never prevents or asks for anything
    }
}

TEST(SecondInstance, ShowsAndFocusesMorningWhenItExists) {
    FakeApp app;
    // Without the window the callback does nothing. The arguments and the working directory differ
    // between the two calls and play no part in the result.
    on_second_instance(app, {"/usr/bin/brellwyn", "--anything"}, "/tmp");
    EXPECT_TRUE(app.calls.empty());
    app.add_window("morning");
    on_second_instance(app, {"/usr/bin/brellwyn"}, "/");
    EXPECT_EQ(app.calls, (std::vector<std::string>{"show:morning", "focus:morning"}));
}

}  // namespace
}  // namespace brellwyn::shell

namespace brellwyn::shell {
namespace {

TEST(ContextThread, RunsOnANamedThreadWithTheStackAskedFor) {
    std::string name;
    std::size_t stack = 0;
    std::thread::id id;
    // The lambda writes to locals by reference and they are read right after the call, so
    // run_on_own_thread has to wait for its thread to end before it returns.
    auto ran = run_on_own_thread("brellwyn-context", k_context_stack_size, [&] {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
        pthread_attr_t attributes;
        // Asks for the attributes of the running thread, so the size checked is the one the thread
        // really has and not the one requested.
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        id = std::this_thread::get_id();
    });
    ASSERT_TRUE(ran);
    // "brellwyn-context" has 16 characters, one more than fits, so the last "t" is lost.
    EXPECT_EQ(name, "brellwyn-contex");  // the system keeps 15 bytes of a thread name
    // At least, not exactly: the system may give a thread more stack than was asked for.
    EXPECT_GE(stack, k_context_stack_size);
    EXPECT_NE(id, std::this_thread::get_id());
    // 8 * 1024 * 1024 bytes, that is 8 MiB.
    EXPECT_EQ(k_context_stack_size, 8388608u);
}

TEST(ContextThread, FailuresAreToldApart) {
    // An exception that leaves a thread's function ends the whole process, so it has to be caught
    // on that thread and carried back as the error's detail.
    auto failed =
        run_on_own_thread("t", k_context_stack_size, [] { throw std::runtime_error("bad version"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ThreadRunError::Failed);
    EXPECT_EQ(failed.error().detail, "bad version");

    // 2^46 bytes are 64 TiB, more than can be set aside for a stack, so creating the thread fails.
    // The empty body leaves no other cause for the error.
    auto unstartable = run_on_own_thread("t", std::size_t{1} << 46, [] {});
    ASSERT_FALSE(unstartable);
    EXPECT_EQ(unstartable.error().kind, ThreadRunError::CannotStart);
    EXPECT_NE(unstartable.error().detail.find("os error"), std::string::npos);
}

}  // namespace
}  // namespace brellwyn::shell
