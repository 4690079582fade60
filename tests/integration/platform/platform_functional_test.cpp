// The platform layer in a real process: the demo application under a private X server.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <csignal>
#include <regex>
#include <thread>

#include "core/json.h"
#include "support/display.h"
#include "support/ports.h"

namespace brellwyn::testing {
namespace {

// Starts the demo and its helpers as real processes and judges them by the lines they print, their
// exit codes and what tools such as xdotool, xprop and gdbus see from outside. PlatformDemo
// supplies a temporary directory, a display and the environment for the children; PlatformTray
// adds a session bus and a watcher, and the opener test uses neither. A test typically waits for a
// marker line such as EVENT ready before it acts on the demo. Each test has its own fixture
// object, so directories, locks and displays are not shared.
const std::string k_demo = BRELLWYN_PLATFORM_DEMO;

using brellwyn::test::read_file;

// Tests start the demo through start, which passes m_env as it stands at that moment; a change
// such as a bus address has to be made before the call.
class PlatformDemo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.path().empty());
        for (const char* sub : {"run", "data", "cache", "config", "home", "elsewhere"}) {
            std::filesystem::create_directories(m_dir.path() / sub);
        }
        // Without further options this replaces the mode with 0700, the mode that the XDG rules
        // ask of a runtime directory.
        std::filesystem::permissions(m_dir.path() / "run", std::filesystem::perms::owner_all);
        ASSERT_TRUE(m_x.start()) << "Xvfb did not start; the display tests need it";
        // Filled last, since it needs both the number of the started display and the directory.
        m_env = display_env(m_x.display(), m_dir.path());
    }

    // err_name keeps the standard error of two demos in one test in separate files.
    void start(Child& child, std::vector<std::string> args, const std::string& err_name = "demo.err",
               const std::filesystem::path& cwd = {}) {
        args.insert(args.begin(), k_demo);
        ASSERT_TRUE(child.start(args, m_env, m_dir.path() / err_name, cwd));
    }

    // Folds a wait status into one number: -1 if there is none, the exit code after a normal exit,
    // or 1000 plus the signal number. Exit codes end at 255, so a demo killed by SIGTERM (15)
    // reads 1015 and cannot be confused with one that exited.
    static int exit_code(std::optional<int> status) {
        if (!status) return -1;
        return WIFEXITED(*status) ? WEXITSTATUS(*status) : 1000 + WTERMSIG(*status);
    }

    // Members are destroyed in reverse order, so the directory outlives the X server, and a Child
    // local to a test is gone before either.
    TempDir m_dir;
    XServer m_x;
    std::map<std::string, std::string> m_env;
};

// Looks up a key without failing: an absent one gives a shared default value, so a missing field
// shows as a failed comparison. Otherwise the result refers into value, which has to stay alive
// while the reference is used.
const core::JsonValue& at(const core::JsonValue& value, std::string_view key) {
    static const core::JsonValue missing;
    const auto* found = value.find(key);
    return found ? *found : missing;
}

// One run of the checking page: the channel, the content policy, the asset rules and the
// navigation limits, seen from inside the real web view.
TEST_F(PlatformDemo, PageSeesChannelPolicyAssetsAndNavigationLimits) {
    Child demo;
    start(demo, {"--tray"});
    auto report_line = demo.wait_line("REPORT ", 60s);
    ASSERT_TRUE(report_line) << demo.output() << read_file(m_dir.path() / "demo.err");
    // "REPORT " is 7 characters long; the rest of the line is the JSON text.
    auto parsed = core::parse_json(report_line->substr(7));
    ASSERT_TRUE(parsed) << *report_line;
    const auto& r = *parsed;
    // From here on, a failed check prints the whole report with it.
    SCOPED_TRACE(*report_line);

    EXPECT_EQ(at(r, "has_channel"), core::JsonValue(true));
    // write_json puts keys in sorted order, so the expected texts do too: the script builds an
    // error as ok, type, error, but it is compared as error, ok, type.
    EXPECT_EQ(core::write_json(at(r, "echo")), R"({"ok":true,"value":{"a":1,"s":"é"}})");
    // Errors reach the page as plain strings.
    EXPECT_EQ(core::write_json(at(r, "unknown")),
              R"({"error":"Command no_such_command not found","ok":false,"type":"string"})");
    EXPECT_EQ(core::write_json(at(r, "plugin")),
              R"({"error":"Command plugin:event|listen not allowed by ACL","ok":false,"type":"string"})");
    EXPECT_EQ(core::write_json(at(r, "fail")),
              R"({"error":"boom: the command failed","ok":false,"type":"string"})");
    // Answers from another thread, three at once.
    EXPECT_EQ(core::write_json(at(r, "later")), R"({"ok":true,"value":[{"n":1},{"n":2},{"n":3}]})");
    // Each repeat holds characters of 2, 3 and 4 UTF-8 bytes, so 400000 repeats make 3.6 million
    // bytes in each answer. The page compares the texts itself and reports only the outcome.
    EXPECT_EQ(at(r, "long_answers"), core::JsonValue(true));
    // Answers from other threads, 2,000 at once, each one in.
    EXPECT_EQ(at(r, "burst"), core::JsonValue(2000));
    // Already written JSON keeps its field order.
    EXPECT_EQ(core::write_json(at(r, "record_keys")), R"(["b","a"])");
    // The 255 shows that bytes come back unsigned.
    EXPECT_EQ(core::write_json(at(r, "bytes")), R"({"ok":true,"value":[1,2,255]})");
    EXPECT_EQ(core::write_json(at(r, "emitted")), R"({"hello":"page"})");

    // The page's own dialogs open nothing; confirm and prompt answer as cancelled.
    EXPECT_EQ(at(r, "alert"), core::JsonValue("undefined"));
    EXPECT_EQ(at(r, "confirm"), core::JsonValue(false));
    EXPECT_EQ(at(r, "prompt"), core::JsonValue(nullptr));

    // The content policy: inline script without a digest and eval refused, inline styles and data:
    // images allowed, scripts and images from elsewhere refused.
    EXPECT_EQ(at(r, "inline_ran"), core::JsonValue(false));
    EXPECT_EQ(at(r, "eval_ran"), core::JsonValue(false));
    EXPECT_EQ(at(r, "inline_style"), core::JsonValue("rgb(1, 2, 3)"));
    EXPECT_EQ(at(r, "data_image"), core::JsonValue("loaded"));
    EXPECT_EQ(at(r, "remote_image"), core::JsonValue("blocked"));
    EXPECT_EQ(at(r, "remote_script"), core::JsonValue("blocked"));
    // The substring search also accepts finer names such as script-src-elem, which an engine may
    // give as the effective directive.
    const std::string violations = core::write_json(at(r, "violations"));
    EXPECT_NE(violations.find("img-src"), std::string::npos);
    EXPECT_NE(violations.find("script-src"), std::string::npos);

    // Asset rules: unknown routes and wrong-case keys get index.html with its policy; scripts get
    // neither; the policy carries the script digest and keeps 'self'.
    for (const char* key : {"fetch_route", "fetch_root", "fetch_case"}) {
        // Names the fetch that a failure in this round belongs to.
        SCOPED_TRACE(key);
        const auto& f = at(r, key);
        EXPECT_EQ(at(f, "status"), core::JsonValue(200));
        EXPECT_EQ(at(f, "is_index"), core::JsonValue(true));
        // An ASSERT, because as_string below needs the value to be a string.
        ASSERT_TRUE(at(f, "csp").is_string());
        const auto& csp = at(f, "csp").as_string();
        EXPECT_TRUE(
            csp.starts_with("default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                            "script-src 'self' 'sha256-"))
            << csp;
        EXPECT_EQ(at(f, "type"), core::JsonValue("text/html; charset=utf-8"));
    }
    EXPECT_EQ(at(at(r, "fetch_script"), "is_index"), core::JsonValue(false));
    EXPECT_EQ(at(at(r, "fetch_script"), "csp"), core::JsonValue(nullptr));
    EXPECT_EQ(at(at(r, "fetch_script"), "type"), core::JsonValue("text/javascript; charset=utf-8"));
    EXPECT_EQ(at(at(r, "fetch_json"), "type"), core::JsonValue("application/json"));

    EXPECT_EQ(at(r, "origin"), core::JsonValue("brellwyn://app"));
    EXPECT_EQ(at(r, "secure"), core::JsonValue(true));
    // This is the page's inner size; it equals the size in the window's definition, so the view
    // fills the window.
    EXPECT_EQ(core::write_json(at(r, "size")), "[720,800]");
    // No new window, no navigation away: the report came from the same page.
    EXPECT_EQ(at(r, "window_open"), core::JsonValue(true));
    EXPECT_EQ(at(r, "still_here"), core::JsonValue(true));

    EXPECT_TRUE(demo.wait_line("CALLER morning brellwyn://app"));
    // Without --stay the report itself ends the demo, with the 0 that handle passes to
    // request_exit.
    EXPECT_EQ(exit_code(demo.wait_exit(20s)), 0) << demo.output();
    // Setup ran with the window in place and before the ready event; a worker could show the window;
    // the tray entry was built without a bus; the exit events came in order.
    const auto& lines = demo.lines();
    // Gives the position of the line that equals text, or the number of lines if there is none.
    // Being below lines.size() therefore means that the line was printed.
    const auto index_of = [&](std::string_view text) {
        return std::find(lines.begin(), lines.end(), text) - lines.begin();
    };
    EXPECT_LT(index_of("SETUP window=true"), index_of("EVENT ready"));
    EXPECT_LT(index_of("TRAY tray-2"), static_cast<long>(lines.size())) << demo.output();
    EXPECT_LT(index_of("WORKER-SHOW true"), static_cast<long>(lines.size())) << demo.output();
    EXPECT_LT(index_of("EVENT exit_requested stopping"), index_of("EVENT exit 0 stopping")) << demo.output();
}

// An answer that arrives after its page has gone is dropped, and the new page's calls work.
TEST_F(PlatformDemo, AnswerForAReplacedPageIsDropped) {
    Child demo;
    start(demo, {"--reload"});
    auto report = demo.wait_line("REPORT ", 60s);
    ASSERT_TRUE(report) << demo.output() << read_file(m_dir.path() / "demo.err");
    // The 1 comes from the second load's echo; the call left open by the first load carried 0.
    EXPECT_EQ(*report, R"(REPORT {"reloaded":true,"still_works":{"n":1}})");
    EXPECT_EQ(exit_code(demo.wait_exit(20s)), 0);
}

// Looks at the window from outside, then asks it to close and follows the events to the end of the
// process. --no-page keeps the checking script from running, and with it the dialogs and the
// report.
TEST_F(PlatformDemo, WindowIsCentredAtItsSizeAndClosingEndsTheLoop) {
    Child demo;
    start(demo, {"--stay", "--no-page"});
    ASSERT_TRUE(demo.wait_line("EVENT ready", 60s)) << demo.output() << read_file(m_dir.path() / "demo.err");
    std::optional<std::string> geometry;
    (void)brellwyn::test::wait_until(
        [&] {
            // The window may not have its final size when it first appears, so the query is
            // repeated until 720x800 shows. The result of the wait is dropped because the checks
            // below judge the last geometry themselves.
            geometry =
                run_capture({"xdotool", "search", "--name", "^Brellwyn demo$", "getwindowgeometry"}, m_env);
            return geometry && geometry->find("720x800") != std::string::npos;
        },
        60s);
    ASSERT_TRUE(geometry);
    // 1280x1024 screen: (1280 - 720) / 2 and (1024 - 800) / 2.
    EXPECT_NE(geometry->find("Position: 280,112"), std::string::npos) << *geometry;
    EXPECT_NE(geometry->find("Geometry: 720x800"), std::string::npos) << *geometry;

    // The size limits and the icon as the window manager reads them.
    auto window_id = run_capture({"xdotool", "search", "--name", "^Brellwyn demo$"}, m_env);
    ASSERT_TRUE(window_id);
    // xdotool prints one id on each line; the cut at the first newline keeps the first, and
    // without a newline the whole text is used.
    auto hints = run_capture(
        {"xprop", "-id", window_id->substr(0, window_id->find('\n')), "WM_NORMAL_HINTS", "_NET_WM_ICON"},
        m_env);
    ASSERT_TRUE(hints);
    EXPECT_NE(hints->find("program specified minimum size: 480 by 600"), std::string::npos) << *hints;
    // The definition sets a minimum and no maximum, so no upper limit may appear among the hints.
    EXPECT_EQ(hints->find("maximum size"), std::string::npos) << *hints;
    // The size shows that this is the 32-pixel window icon and not the 64-pixel tray image.
    EXPECT_NE(hints->find("Icon (32 x 32)"), std::string::npos);

    ASSERT_TRUE(run_capture({BRELLWYN_CLOSE_WINDOW, "Brellwyn demo"}, m_env));
    EXPECT_EQ(exit_code(demo.wait_exit(20s)), 0) << demo.output() << read_file(m_dir.path() / "demo.err");
    const auto out = demo.output();
    const auto close_requested = out.find("EVENT window morning close_requested");
    const auto destroyed = out.find("EVENT window morning destroyed stopping");
    EXPECT_LT(close_requested, destroyed) << out;
    const auto requested = out.find("EVENT exit_requested stopping");
    const auto exited = out.find("EVENT exit 0 stopping");
    // A line that was not printed has the position npos, the largest value there is. With
    // destroyed known to be present, the comparison above also proves that close_requested was
    // printed.
    ASSERT_NE(destroyed, std::string::npos) << out;
    EXPECT_LT(destroyed, requested);
    EXPECT_LT(requested, exited);
}

// Uses a fresh demo for each signal. The expected 0 means that the demo caught the signal and left
// by itself; a death by signal would read 1015, 1002 or 1001 from exit_code.
TEST_F(PlatformDemo, TerminationSignalsEndTheLoopLikeAClosedWindow) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        Child demo;
        start(demo, {"--stay", "--no-page"});
        ASSERT_TRUE(demo.wait_line("EVENT ready", 60s))
            << "signal " << signal << "\n"
            << demo.output() << read_file(m_dir.path() / "demo.err");
        // Sent only after the ready event, when the loop is known to be running.
        ASSERT_EQ(::kill(demo.pid(), signal), 0);
        EXPECT_EQ(exit_code(demo.wait_exit(20s)), 0) << "signal " << signal << "\n" << demo.output();
        const auto out = demo.output();
        const auto requested = out.find("EVENT exit_requested");
        const auto exited = out.find("EVENT exit 0");
        ASSERT_NE(requested, std::string::npos) << out;
        EXPECT_LT(requested, exited) << out;
    }
}

// Runs the demo into one failure while building and one in the setup hook. Both end with the same
// code, so the cases are told apart by the text on standard error, and neither may get as far as
// the ready event.
TEST_F(PlatformDemo, FailuresToBuildOrSetUpEndWith101) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no display",
         {{"DISPLAY", ""}},
         {},
         "error while building Brellwyn: failed to initialise the windowing toolkit: gtk_init_check failed"},
        {"setup fails",
         {},
         {"--fail-setup"},
         "Failed to setup app: error encountered during setup hook: the demo was told to fail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto env = m_env;
        // The case's values override the fixture's: an empty DISPLAY hides the X server that is in
        // fact running.
        for (const auto& [k, v] : c.env) env[k] = v;
        std::vector<std::string> args = c.args;
        // The child is started directly here because the start helper would pass the unchanged
        // m_env.
        args.insert(args.begin(), k_demo);
        Child demo;
        ASSERT_TRUE(demo.start(args, env, m_dir.path() / "fail.err"));
        EXPECT_EQ(exit_code(demo.wait_exit(60s)), 101) << demo.output();
        EXPECT_NE(read_file(m_dir.path() / "fail.err").find(c.message), std::string::npos)
            << read_file(m_dir.path() / "fail.err");
        EXPECT_EQ(demo.output().find("EVENT ready"), std::string::npos);
    }
}

// Checks both sides of a hand-over: the second process prints its one line and ends, while the
// first receives the other's arguments and working directory and shows its own window.
TEST_F(PlatformDemo, SecondStartHandsOverAndExitsZero) {
    Child first;
    start(first, {"--stay", "--no-page"}, "first.err");
    ASSERT_TRUE(first.wait_line("EVENT ready", 60s))
        << first.output() << read_file(m_dir.path() / "first.err");

    Child second;
    // A space, a non-ASCII letter and a different working directory are used so that splitting,
    // re-encoding or falling back to the first instance's own values would be noticed.
    start(second, {"one", "two words", "é"}, "second.err", m_dir.path() / "elsewhere");
    EXPECT_EQ(exit_code(second.wait_exit(20s)), 0) << second.output();
    // Compared as a whole, because a further line such as BUILT would mean that the second process
    // had gone on starting.
    EXPECT_EQ(second.output(), "SECONDARY secondary instance: exit 0\n");

    auto handed = first.wait_line("SECOND ", 120s);
    ASSERT_TRUE(handed) << first.output();
    // The list begins with the program's own path, since the arguments are handed over with the
    // program name in front.
    EXPECT_EQ(*handed, fmt::format(R"(SECOND cwd={} args=["{}","one","two words","é"])",
                                   (m_dir.path() / "elsewhere").string(), k_demo));
    EXPECT_TRUE(first.wait_line("SHOWN true true", 10s)) << first.output();
}

TEST_F(PlatformDemo, UnreachableRunningInstanceMeansAFurtherInstance) {
    // Hold the lock as a running instance would, but never listen.
    const auto lock_path = m_dir.path() / "run" / "com.brellwyn.platform-demo-sim.lock";
    // An flock lock belongs to the open file, so it lasts until fd is closed at the end of the
    // test; closing it earlier would let the demo become the first instance.
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes the test fail at once, instead of hanging, if the lock is already taken.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    Child demo;
    start(demo, {"--stay", "--no-page"});
    // With the lock taken and nobody answering, the demo has to come up all the same and say on
    // standard error why it did.
    EXPECT_TRUE(demo.wait_line("EVENT ready", 60s)) << demo.output() << read_file(m_dir.path() / "demo.err");
    EXPECT_NE(read_file(m_dir.path() / "demo.err").find("going on as a further instance"), std::string::npos);
    ::close(fd);
}

#ifdef BRELLWYN_WEBDRIVER
// Drives the real window through WebKit's WebDriver, as the end-to-end tests do. The page is one
// that runs nothing itself, so no dialog of its own can get in the session's way.
TEST_F(PlatformDemo, WebDriverSessionDrivesTheWindowsView) {
    const int port = brellwyn::test::free_port();
    Child driver;
    ASSERT_TRUE(driver.start({"WebKitWebDriver", fmt::format("--port={}", port)}, m_env,
                             m_dir.path() / "driver.err"));
    const std::string base = fmt::format("http://127.0.0.1:{}", port);
    // Sends one WebDriver request through curl and parses the reply; no reply and an unreadable
    // one both come back as an error. curl's own limit of 30 s is below the 40 s given to
    // run_capture, so curl can end by itself first. An HTTP error with a JSON body still counts as
    // a reply, so the outcome has to be read from its value.
    const auto http = [&](const std::string& method, const std::string& path, const std::string& body = {}) {
        std::vector<std::string> argv = {"curl", "-s", "--max-time", "30", "-X", method, base + path};
        if (!body.empty()) argv.insert(argv.end(), {"-H", "Content-Type: application/json", "-d", body});
        auto reply = run_capture(argv, m_env, 40s);
        return reply ? core::parse_json(*reply) : std::unexpected(core::JsonError{"no reply"});
    };
    // Until the driver listens, curl gets no answer and the call yields an error, so the status
    // request is repeated.
    const bool up = brellwyn::test::wait_until([&] { return http("GET", "/status").has_value(); }, 60s);
    ASSERT_TRUE(up) << read_file(m_dir.path() / "driver.err") << driver.output();

    // Doubled braces are fmt's way of writing a single one; the lone pair takes the demo's path,
    // quoted as JSON. The driver starts the demo itself from this text, so this test has no Child
    // for it.
    const std::string capabilities = fmt::format(
        R"({{"capabilities":{{"alwaysMatch":{{"browserName":"brellwyn","webkitgtk:browserOptions":{{"binary":{},"args":["--stay","--idle"]}}}}}}}})",
        core::json_quote(k_demo));
    auto session = http("POST", "/session", capabilities);
    ASSERT_TRUE(session);
    const auto* id = at(*session, "value").find("sessionId");
    ASSERT_TRUE(id && id->is_string())
        << core::write_json(*session) << read_file(m_dir.path() / "driver.err");
    const std::string prefix = "/session/" + id->as_string();

    auto url = http("GET", prefix + "/url");
    ASSERT_TRUE(url);
    EXPECT_EQ(at(*url, "value"), core::JsonValue("brellwyn://app/idle.html"));
    auto marker = http("POST", prefix + "/execute/sync",
                       R"j({"script":"return document.getElementById('marker').textContent","args":[]})j");
    ASSERT_TRUE(marker);
    EXPECT_EQ(at(*marker, "value"), core::JsonValue("brellwyn-demo-idle"));
    // An asynchronous script gets a completion callback after its own arguments. As args is empty,
    // the callback is arguments[0], and the promise from echo calls it with the result.
    auto echoed = http(
        "POST", prefix + "/execute/async",
        R"j({"script":"window.__BRELLWYN_CHANNEL__.invoke('echo', {x: 5}).then(arguments[0])","args":[]})j");
    ASSERT_TRUE(echoed);
    EXPECT_EQ(core::write_json(at(*echoed, "value")), R"({"x":5})");
    // WebKit takes the screenshot after the view's next paint, which a page that does not change
    // never has: keep something changing meanwhile.
    ASSERT_TRUE(http(
        "POST", prefix + "/execute/sync",
        R"j({"script":"setInterval(function () { document.getElementById('marker').dataset.tick = Date.now(); document.getElementById('marker').style.opacity = (Date.now() % 2) ? '0.99' : '1'; }, 50); return 1","args":[]})j"));
    auto shot = http("GET", prefix + "/screenshot");
    ASSERT_TRUE(shot);
    ASSERT_TRUE(at(*shot, "value").is_string());
    EXPECT_TRUE(at(*shot, "value").as_string().starts_with("iVBORw0KGgo"));  // a PNG

    // Closing the window through the session ends the application by the ordinary path.
    EXPECT_TRUE(http("DELETE", prefix + "/window"));
    // The demo was started by the driver and writes to the output it inherited, so its events are
    // looked for among the driver's lines.
    EXPECT_TRUE(driver.wait_line("EVENT exit 0 stopping", 20s)) << driver.output();
    (void)http("DELETE", prefix);
}
#endif

// The folder chooser, driven by keyboard: a typed folder is the answer, Escape is a cancel.
TEST_F(PlatformDemo, FolderChooserAnswersTheChosenFolderOrNothing) {
    // --pick makes the demo open one chooser during setup and a second one as soon as the first is
    // answered, so the test handles two windows in turn.
    Child demo;
    start(demo, {"--stay", "--no-page", "--pick"});
    ASSERT_TRUE(demo.wait_line("EVENT ready", 60s)) << demo.output() << read_file(m_dir.path() / "demo.err");
    // The chooser's window, other than one already answered (it may still be mapped for a moment).
    const auto find_chooser = [&](const std::string& not_this) {
        return find_visible_window("^Choose a folder$", not_this, m_env, 150);
    };
    // The answer is the demo's PICKED line.
    const auto press_until_answer = [&](const std::string& window,
                                        const std::vector<std::vector<std::string>>& steps,
                                        const std::string& again) {
        std::optional<std::string> picked;
        // The check given to the helper waits for a PICKED line for as long as it is told and
        // keeps it in picked. Whether the chooser has answered is thus judged by the demo's output
        // and not by the state of the window.
        drive_folder_chooser(
            window, steps, again,
            [&](std::chrono::milliseconds limit) {
                picked = demo.wait_line("PICKED ", limit);
                return picked.has_value();
            },
            m_env);
        return picked;
    };

    const auto target = (m_dir.path() / "elsewhere").string();
    auto first = find_chooser("");
    ASSERT_TRUE(first) << demo.output();
    // In the GTK chooser ctrl+l opens the field for typing a path. The path is typed with a slash
    // at its end, 20 ms between the keys, and is expected back without that slash.
    EXPECT_EQ(
        press_until_answer(
            *first, {{"key", "ctrl+l"}, {"type", "--delay", "20", target + "/"}, {"key", "Return"}}, "Return")
            .value_or("(none)"),
        "PICKED " + target);

    auto second = find_chooser(*first);
    ASSERT_TRUE(second) << demo.output();
    // null is the demo's word for a cancelled chooser, while (none) would mean that no answer came
    // at all.
    EXPECT_EQ(press_until_answer(*second, {{"key", "Escape"}}, "Escape").value_or("(none)"), "PICKED null");
}

// The openers hand addresses and files to the default handler registered for them; here a
// stand-in handler in the test's own data folder records what it was given.
TEST(PlatformOpeners, AddressesAndFilesReachTheDefaultHandler) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const auto apps = dir.path() / "data" / "applications";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(dir.path() / "config");
    const auto record = dir.path() / "record.txt";
    const auto recorder = dir.path() / "recorder.sh";
    // The script appends one line for each argument, so a second call or an extra argument would
    // leave more text than the exact comparison below allows.
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    // %u passes a single address or file to the recorder. The MimeType line declares what it can
    // handle, and mimeapps.list below makes it the default for the same three types.
    std::ofstream(apps / "brellwyn-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/plain;\nNoDisplay=true\n";
    std::ofstream(dir.path() / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=brellwyn-recorder.desktop\n"
           "x-scheme-handler/https=brellwyn-recorder.desktop\ntext/plain=brellwyn-recorder.desktop\n";
    const auto note = dir.path() / "note.txt";
    std::ofstream(note) << "a note\n";

    // The XDG folders point into the test's directory or at one that is never created, so a
    // handler installed on the machine cannot be picked. The bus address leads nowhere and DISPLAY
    // is empty, so the openers have to work without a desktop session.
    const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", (dir.path() / "data").string()},
                                                    {"XDG_DATA_DIRS", (dir.path() / "none").string()},
                                                    {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                                    {"XDG_CONFIG_DIRS", (dir.path() / "none").string()},
                                                    {"HOME", dir.path().string()},
                                                    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                                                    {"DISPLAY", ""}};
    // printed is compared as a beginning only, so the failing case does not fix the reason that
    // follows. An empty recorded means that the record is not looked at.
    struct Case {
        std::vector<std::string> args;
        std::string printed;
        std::string recorded;
    };
    const std::vector<Case> cases = {
        {{"--open-url", "https://example.com/a?b=1"}, "OPENED ok", "https://example.com/a?b=1"},
        {{"--open-url", "http://127.0.0.1:5/x"}, "OPENED ok", "http://127.0.0.1:5/x"},
        // GIO hands a local file to the handler as its path.
        {{"--open-path", note.string()}, "OPENED ok", note.string()},
        {{"--open-url", "nohandler-scheme://x"}, "OPENED failed to open: ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::error_code ignored;
        // The recorder appends, so what the case before has written must go first.
        std::filesystem::remove(record, ignored);
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), k_demo);
        Child demo;
        ASSERT_TRUE(demo.start(argv, env, dir.path() / "open.err"));
        auto printed = demo.wait_line("OPENED ", 120s);
        ASSERT_TRUE(printed) << read_file(dir.path() / "open.err");
        EXPECT_TRUE(printed->starts_with(c.printed)) << *printed;
        // This is the raw wait status, where 0 stands for a normal exit with code 0. The failing
        // case expects it too, since opener mode reports failure only in its line.
        EXPECT_EQ(demo.wait_exit(20s).value_or(-1), 0);
        // For the other cases the handler is a process of its own and may write after the demo has
        // ended, hence the wait for a non-empty record.
        if (c.recorded.empty()) continue;
        (void)brellwyn::test::wait_until([&] { return !read_file(record).empty(); }, 60s);
        EXPECT_EQ(read_file(record), c.recorded + "\n");
    }
}

// Adds a private session bus and a watcher program to the display of PlatformDemo; both are
// started before a test starts the demo.
class PlatformTray : public PlatformDemo {
protected:
    void SetUp() override {
        PlatformDemo::SetUp();
        // A skip in the base class only ends that function, so it has to be looked for here before
        // more processes are started.
        if (IsSkipped()) return;
        ASSERT_TRUE(m_bus.start(m_dir.path())) << "dbus-daemon did not start";
        // Set before the watcher starts, so that the watcher, the demo and the gdbus calls all use
        // this bus.
        m_env["DBUS_SESSION_BUS_ADDRESS"] = m_bus.address();
        ASSERT_TRUE(m_watcher.start({BRELLWYN_FAKE_WATCHER}, m_env, m_dir.path() / "watcher.err"));
        ASSERT_TRUE(m_watcher.wait_line("watching", 10s)) << read_file(m_dir.path() / "watcher.err");
    }

    // Calls a method through the gdbus tool and returns what it prints. That is GVariant text and
    // not a parsed value, so the tests search it for pieces such as 'Brellwyn' with its quotes.
    std::optional<std::string> gdbus(const std::string& dest, const std::string& path,
                                     const std::string& method, std::vector<std::string> args) {
        std::vector<std::string> argv = {"gdbus",         "call", "--session", "--dest", dest,
                                         "--object-path", path,   "--method",  method};
        // Ends the options, so that an argument such as the -1 for GetLayout is not taken for one.
        if (!args.empty()) argv.push_back("--");
        argv.insert(argv.end(), args.begin(), args.end());
        return run_capture(argv, m_env);
    }
    std::optional<std::string> property(const std::string& dest, const std::string& name) {
        return gdbus(dest, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                     {"org.kde.StatusNotifierItem", name});
    }

    // The watcher is destroyed before the bus it is connected to, and both before the base class's
    // X server and directory.
    SessionBus m_bus;
    Child m_watcher;
};

// Plays the part of a tray host: it takes the entries' bus names from the watcher, reads their
// properties, then sends clicks and menu events over D-Bus and looks for the demo's TRAY-MOUSE and
// TRAY-MENU lines. main stands for the entry from the definition, shell for the one that --tray
// adds.
TEST_F(PlatformTray, EntriesRegisterAndAnswerClicksAndMenu) {
    Child demo;
    start(demo, {"--stay", "--no-page", "--tray"});
    ASSERT_TRUE(demo.wait_line("TRAY tray-2", 60s)) << demo.output() << read_file(m_dir.path() / "demo.err");

    std::map<std::string, std::string> by_id;  // tray id -> bus name
    for (int i = 0; i < 2; ++i) {
        auto registered = m_watcher.wait_line("registered ", 10s);
        ASSERT_TRUE(registered) << m_watcher.output();
        // "registered " is 11 characters long; what follows is the entry's bus name.
        const std::string name = registered->substr(11);
        auto id = property(name, "Id");
        ASSERT_TRUE(id) << name;
        // The entries may register in either order, so the Id decides which is which; the quote in
        // the search ties -main to the end of the id. Two entries of the same kind would share a
        // key and fail the size check below.
        by_id[id->find("-main'") != std::string::npos ? "main" : "shell"] = name;
    }
    ASSERT_EQ(by_id.size(), 2u);
    const auto& main_entry = by_id["main"];
    const auto& shell_entry = by_id["shell"];

    for (const auto& name : {main_entry, shell_entry}) {
        auto tooltip = property(name, "ToolTip");
        ASSERT_TRUE(tooltip);
        EXPECT_NE(tooltip->find("'Brellwyn'"), std::string::npos) << *tooltip;
    }
    auto main_pixmap = property(main_entry, "IconPixmap");
    auto shell_pixmap = property(shell_entry, "IconPixmap");
    ASSERT_TRUE(main_pixmap && shell_pixmap);
    // ARGB: alpha 255 first, then #0F172A.
    EXPECT_NE(main_pixmap->find("[(64, 64, [byte 0xff, 0x0f, 0x17, 0x2a"), std::string::npos)
        << main_pixmap->substr(0, 80);
    EXPECT_NE(shell_pixmap->find("[(32, 32, [byte 0xff, 0x0f, 0x17, 0x2a"), std::string::npos)
        << shell_pixmap->substr(0, 80);
    // The configured entry has no menu and says so with this path; the added one names the object
    // that GetLayout is sent to below.
    EXPECT_NE(property(main_entry, "Menu").value_or("").find("/NO_DBUSMENU"), std::string::npos);
    EXPECT_NE(property(shell_entry, "Menu").value_or("").find("/MenuBar"), std::string::npos);

    // Asks for everything below the root item 0: -1 sets no limit on the depth, and an empty list
    // of names selects all properties.
    auto layout = gdbus(shell_entry, "/MenuBar", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "@as []"});
    ASSERT_TRUE(layout);
    const auto show_at = layout->find("'Open Virudiz Surface'");
    const auto quit_at = layout->find("'Quit Brellwyn'");
    ASSERT_NE(show_at, std::string::npos) << *layout;
    EXPECT_LT(show_at, quit_at);

    // The configured entry has no handlers: a click there reaches nobody.
    ASSERT_TRUE(gdbus(main_entry, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"0", "0"}));
    ASSERT_TRUE(gdbus(shell_entry, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"0", "0"}));
    auto mouse = demo.wait_line("TRAY-MOUSE ", 10s);
    ASSERT_TRUE(mouse);
    // The configured entry was clicked first, so a line caused by that click would have come
    // before this one.
    EXPECT_EQ(*mouse, "TRAY-MOUSE tray-2 left");
    // A right click reaches the handler too and pops the menu up at the pointer.
    ASSERT_TRUE(
        gdbus(shell_entry, "/StatusNotifierItem", "org.kde.StatusNotifierItem.ContextMenu", {"10", "10"}));
    EXPECT_EQ(demo.wait_line("TRAY-MOUSE ", 10s).value_or(""), "TRAY-MOUSE tray-2 right");
    ASSERT_TRUE(
        gdbus(main_entry, "/StatusNotifierItem", "org.kde.StatusNotifierItem.ContextMenu", {"10", "10"}));
    // 1 and 2 are the ids of the menu's items in the order in which the demo lists them, show and
    // then quit.
    ASSERT_TRUE(
        gdbus(shell_entry, "/MenuBar", "com.canonical.dbusmenu.Event", {"1", "clicked", "<int32 0>", "0"}));
    EXPECT_EQ(demo.wait_line("TRAY-MENU ", 10s).value_or(""), "TRAY-MENU show");
    ASSERT_TRUE(
        gdbus(shell_entry, "/MenuBar", "com.canonical.dbusmenu.Event", {"2", "clicked", "<int32 0>", "0"}));
    EXPECT_EQ(demo.wait_line("TRAY-MENU ", 10s).value_or(""), "TRAY-MENU quit");
    // Checked at the end, when the calls since then have given a late line from the configured
    // entry time to appear.
    EXPECT_EQ(demo.output().find("TRAY-MOUSE main"), std::string::npos);
    // The search begins one character into the quit line and so skips it; a further match would
    // mean that a click had been reported more than once.
    EXPECT_EQ(demo.output().find("TRAY-MENU", demo.output().find("TRAY-MENU quit") + 1), std::string::npos);
    EXPECT_TRUE(demo.running());
}

// Menus on screen: mapped override-redirect top-level windows wider than 20 pixels (a menu also
// maps a tiny window of its own for its grab).
int open_popups(const std::map<std::string, std::string>& env) {
    auto tree = run_capture({"xwininfo", "-root", "-children"}, env);
    // -1 equals no count that a test waits for, so a failed query just leads to another try.
    if (!tree) return -1;
    int open = 0;
    std::istringstream lines(*tree);
    // Takes the id and the width from a line of the tree. For a window placed at 200x90+40+40 the
    // second group is 200; the optional minus also lets through offsets such as +-5.
    const std::regex child(R"(^\s+(0x[0-9a-f]+) .*\s(\d+)x\d+[+-]-?\d+[+-]-?\d+\s)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        // The pattern wants white space after the geometry, so a blank is added for lines that end
        // with it.
        line += ' ';
        // Narrow windows are dropped here, before a second xwininfo is started for them.
        if (!std::regex_search(line, match, child) || std::stoi(match[2].str()) <= 20) continue;
        const std::string id = match[1].str();
        auto info = run_capture({"xwininfo", "-id", id}, env);
        // The tree also lists windows that are not mapped, so each candidate is asked for its map
        // state and for the override-redirect flag.
        if (info && info->find("IsViewable") != std::string::npos &&
            info->find("Override Redirect State: yes") != std::string::npos) {
            ++open;
        }
    }
    return open;
}

// However often the host asks for the menu, one is on screen: a new request replaces the open one,
// one Escape closes it, and the menu that stays answers its items.
TEST_F(PlatformTray, OneMenuIsOpenAtATime) {
    Child demo;
    start(demo, {"--stay", "--no-page", "--tray"});
    ASSERT_TRUE(demo.wait_line("TRAY tray-2", 60s)) << demo.output() << read_file(m_dir.path() / "demo.err");
    std::string entry;
    // Only the entry with a menu is of interest. As the order of registration is open, it may take
    // one round or two to find it.
    for (int i = 0; i < 2 && entry.empty(); ++i) {
        auto registered = m_watcher.wait_line("registered ", 10s);
        ASSERT_TRUE(registered) << m_watcher.output();
        const std::string name = registered->substr(11);
        if (property(name, "Menu").value_or("").find("/MenuBar") != std::string::npos) entry = name;
    }
    ASSERT_FALSE(entry.empty());
    // Polls until the wanted number of menus is open or 20 s have passed, and returns the last
    // number seen, so a failed check shows the real count.
    const auto popups_become = [this](int count) {
        int seen = -1;
        (void)brellwyn::test::wait_until(
            [&] {
                seen = open_popups(m_env);
                return seen == count;
            },
            20s);
        return seen;
    };
    const auto context_menu = [&] {
        return gdbus(entry, "/StatusNotifierItem", "org.kde.StatusNotifierItem.ContextMenu", {"40", "40"})
            .has_value();
    };
    // Starting from zero shows that no other window is being counted as a menu.
    ASSERT_EQ(popups_become(0), 0);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(context_menu()) << i;
    // A further call returns only once the shell's loop has handled all of them.
    ASSERT_TRUE(property(entry, "ToolTip"));
    EXPECT_EQ(popups_become(1), 1);
    ASSERT_TRUE(run_capture({"xdotool", "key", "Escape"}, m_env));
    EXPECT_EQ(popups_become(0), 0);

    ASSERT_TRUE(context_menu());
    ASSERT_TRUE(context_menu());
    ASSERT_TRUE(property(entry, "ToolTip"));
    ASSERT_EQ(popups_become(1), 1);
    // Down goes to the first item and Return activates it, which is why show is expected.
    ASSERT_TRUE(run_capture({"xdotool", "key", "Down", "Return"}, m_env));
    EXPECT_EQ(demo.wait_line("TRAY-MENU ", 10s).value_or(""), "TRAY-MENU show");
    EXPECT_EQ(popups_become(0), 0);
    EXPECT_TRUE(demo.running());
}

// A tray host that starts after the application still learns of both entries.
TEST_F(PlatformDemo, TrayEntriesRegisterWithAWatcherThatComesLater) {
    // PlatformTray would start its watcher before the demo, so this test uses the plain fixture
    // and brings its own bus.
    SessionBus bus;
    ASSERT_TRUE(bus.start(m_dir.path())) << "dbus-daemon did not start";
    m_env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    Child demo;
    start(demo, {"--stay", "--no-page", "--tray"});
    // Once this line is out, the demo has built its added entry with no watcher on the bus; only
    // then is one started.
    ASSERT_TRUE(demo.wait_line("TRAY tray-2", 60s)) << demo.output() << read_file(m_dir.path() / "demo.err");

    Child watcher;
    ASSERT_TRUE(watcher.start({BRELLWYN_FAKE_WATCHER}, m_env, m_dir.path() / "watcher.err"));
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) {
        auto registered = watcher.wait_line("registered ", 10s);
        ASSERT_TRUE(registered) << watcher.output() << read_file(m_dir.path() / "demo.err");
        names.push_back(registered->substr(11));
    }
    // The entries may register in either order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    const auto pid = std::to_string(demo.pid());
    // Each name carries the demo's process id and a running number: with process id 4711 they end
    // in -4711-1 and -4711-2.
    EXPECT_EQ(names, (std::vector<std::string>{"org.kde.StatusNotifierItem-" + pid + "-1",
                                               "org.kde.StatusNotifierItem-" + pid + "-2"}));
}

}  // namespace
}  // namespace brellwyn::testing
