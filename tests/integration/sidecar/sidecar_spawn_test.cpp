/*
 * Starts the development kernel as a real child process and checks the life of a sidecar: the
 * spawn, the READY line on standard output, the hand-off file, requests, logging and termination.
 * start_kernel installs the executable in a fresh directory and spawns it, and environment
 * variables set beforehand through ScopedEnv steer how that kernel behaves. Its output is copied
 * to the log while the test runs on, so expected lines are awaited through log_has. Several tests
 * also check that the token shows up in neither the log nor standard error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "core/json.h"
#include "sidecar/kernel_client.h"
#include "sidecar/sidecar_handle.h"
#include "sidecar_test_support.h"
#include "support/test_http_server.h"

namespace brellwyn::sidecar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::wait_until;

// What one start leaves behind, a failed one included. Members are destroyed in reverse order, so
// the directory goes last, after the result and the child.
struct Started {
    test::TempDir dir;
    fs::path log;
    std::shared_ptr<KernelChild> child;  // as registered before the READY wait
    std::expected<StartedKernel, std::string> result;
    std::chrono::milliseconds took{0};
};

// Starts the dev-kernel the way the watcher does, with a shorter READY wait when asked.
std::unique_ptr<Started> start_kernel(std::chrono::milliseconds ready_wait = k_ready_wait) {
    // Kept on the heap so that its address stays fixed: the callback below holds a raw pointer to
    // it.
    auto s = std::make_unique<Started>();
    fs::path exe = test::install_dev_kernel(s->dir.path());
    s->log = s->dir.path() / "logs" / "sidecar.log";
    SpawnOptions options;
    options.ready_wait = ready_wait;
    // Runs during spawn, before there is a result, so a test can look at the child even when spawn
    // returns an error.
    options.on_child_started = [raw = s.get()](const std::shared_ptr<KernelChild>& c) {
        raw->child = c;
        return true;
    };
    // A steady clock does not jump when the system time is set. The span covers the spawn alone,
    // not the installation before it.
    auto begin = std::chrono::steady_clock::now();
    s->result =
        SidecarHandle::spawn(exe, (s->dir.path() / "brellwyn.db").string(), s->log, s->dir.path(), options);
    s->took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    return s;
}

// Reads the log again and again until one whole line equals the text, and gives false once
// wait_until gives up. A line that only contains the text does not count.
bool log_has(const fs::path& log, const std::string& line) {
    return wait_until([&] {
        for (const auto& l : test::lines_of(read_file(log))) {
            if (l == line) {
                return true;
            }
        }
        return false;
    });
}

TEST(SidecarSpawn, HandshakeGivesBaseUrlTokenHandoffAndAMaskedLog) {
    // Capture starts before the spawn, so that what is echoed during the handshake falls inside
    // it.
    testing::internal::CaptureStderr();
    auto s = start_kernel();
    ASSERT_TRUE(s->result.has_value()) << s->result.error();
    const SidecarHandle& handle = *s->result->handle;

    std::smatch m;
    ASSERT_TRUE(std::regex_match(handle.base_url, m, std::regex(R"(http://127\.0\.0\.1:(\d+))")));
    const std::string port = m[1];
    EXPECT_TRUE(std::regex_match(handle.token, std::regex("[0-9a-f]{48}")));
    EXPECT_TRUE(handle.is_alive());

    // The hand-off file: the shell's pid, the kernel's port and token, owner-only rights.
    const fs::path auth = s->dir.path() / "auth.json";
    const std::string text = read_file(auth);
    // Matches the whole file, so key order, indentation and the absence of a final newline are
    // fixed too. The pid is that of this test process, which plays the shell's part.
    EXPECT_TRUE(std::regex_match(
        text, std::regex("\\{\n  \"pid\": " + std::to_string(::getpid()) + ",\n  \"port\": " + port +
                         ",\n  \"started_at_epoch\": \\d+,\n  \"token\": \"" + handle.token +
                         "\",\n  \"version\": 1\n\\}")))
        << text;
    struct stat st{};
    ASSERT_EQ(::stat(auth.c_str(), &st), 0);
    // The mask drops the file type bits; 0600 is read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The kernel answers with the handshake's token.
    auto wizard = kernel_get<WizardState>(handle, "ipc/wizard/state");
    ASSERT_TRUE(wizard.has_value()) << wizard.error();
    EXPECT_TRUE(wizard->demo_mode);

    s->result->process->terminate();
    s->result->process->terminate();  // the second call finds nothing to stop
    EXPECT_FALSE(s->result->process->has_child());
    // Once this line is there the reader has passed the kernel's last stdout line, so the capture
    // can be ended.
    EXPECT_TRUE(log_has(s->log, "[brellwyn] sidecar stdout closed (process exited)"));
    const std::string err = testing::internal::GetCapturedStderr();

    // One snapshot serves the checks on the first line and on the absent token; lines that may
    // come late go through log_has, which reads the file anew.
    const std::string log = read_file(s->log);
    auto lines = test::lines_of(log);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[brellwyn] spawn exe=" + (s->dir.path() / kernel_exe_relative_path()).string() +
                            " db=" + (s->dir.path() / "brellwyn.db").string());
    EXPECT_TRUE(log_has(s->log, "[sidecar] BRELLWYN_SIDECAR_READY port=" + port + " token=<redacted>"));
    // The standard-error reader runs apart from the reply, so its line may come a little later.
    EXPECT_TRUE(log_has(s->log, "[sidecar/err] [dev-kernel] GET /ipc/wizard/state")) << read_file(s->log);
    EXPECT_EQ(log.find(handle.token), std::string::npos);
    EXPECT_EQ(err.find(handle.token), std::string::npos);
    // Shows that the READY line did reach standard error, so the check above did not pass merely
    // because nothing was printed.
    EXPECT_NE(err.find("token=<redacted>"), std::string::npos);
}

// Whatever stops the handshake, spawn must return an error and leave no running child. The text
// says 15s even in the rows that wait 1500 ms, because it does not follow ready_wait.
TEST(SidecarSpawn, FailedStartsGiveTheirTextAndLeaveNoKernel) {
    struct Case {
        const char* name;
        std::string variable;
        std::string value;
        std::string error;
        std::string logged;  // a line that must be in the log ("" for none)
        // Cases that end by themselves keep the full wait, so a slow start cannot cut them short;
        // only those that must run out of time wait less.
        std::chrono::milliseconds wait = k_ready_wait;
    };
    // Only a standard output line that begins with the marker counts: on standard error it is just
    // logged, and after a leading blank it is passed over until the wait runs out. A line that
    // begins with it but has no numeric port fails as malformed, with the token masked in the
    // error as well as in the log.
    const std::vector<Case> cases = {
        {"exits at once", "BRELLWYN_DEV_KERNEL_EXIT_AT_ONCE", "3", "sidecar did not emit READY marker in 15s",
         "[brellwyn] sidecar did not emit READY marker in 15s"},
        {"never ready", "BRELLWYN_DEV_KERNEL_NO_READY", "1", "sidecar did not emit READY marker in 15s",
         "[brellwyn] sidecar did not emit READY marker in 15s", 1500ms},
        {"READY on stderr only", "BRELLWYN_DEV_KERNEL_EXIT_BEFORE_READY", "0",
         "sidecar did not emit READY marker in 15s", "[sidecar/err] BRELLWYN_SIDECAR_READY port=1 token=t"},
        {"malformed READY", "BRELLWYN_DEV_KERNEL_READY_LINE", "BRELLWYN_SIDECAR_READY port=abc token={token}",
         "malformed READY line: BRELLWYN_SIDECAR_READY port=abc token=<redacted>",
         "[sidecar] BRELLWYN_SIDECAR_READY port=abc token=<redacted>"},
        {"READY after a blank", "BRELLWYN_DEV_KERNEL_READY_LINE",
         " BRELLWYN_SIDECAR_READY port={port} token={token}", "sidecar did not emit READY marker in 15s", "",
         1500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The child inherits the variable at spawn. It is scoped to one round so that it does not
        // steer the next row's kernel.
        ScopedEnv env(c.variable, c.value);
        // One row alone needs a second variable. Declared out here, it outlives the branch that
        // fills it and is still set at the spawn.
        std::optional<ScopedEnv> err_line;
        if (std::string(c.name) == "READY on stderr only") {
            err_line.emplace("BRELLWYN_DEV_KERNEL_STDERR", "BRELLWYN_SIDECAR_READY port=1 token=t");
        }
        auto s = start_kernel(c.wait);
        ASSERT_FALSE(s->result.has_value());
        EXPECT_EQ(s->result.error(), c.error);
        // The kernel was registered, then killed and reaped.
        ASSERT_NE(s->child, nullptr);
        EXPECT_FALSE(s->child->has_child());
        if (!c.logged.empty()) {
            EXPECT_TRUE(log_has(s->log, c.logged)) << read_file(s->log);
        }
        EXPECT_TRUE(log_has(s->log, "[brellwyn] sidecar stdout closed (process exited)"));
    }
}

// A READY line past the reader's 1 MiB parts is still one line: the token across the cut or after it
// is the one the kernel checks, and neither the log nor standard error shows it.
TEST(SidecarSpawn, ReadyLineLongerThanAPartIsParsedAndMaskedWhole) {
    // 23 bytes of marker and blank, "x=", the pad, " token=": the pad puts the cut inside the token.
    const std::size_t across = k_max_line_size - 32 - 20;
    // The larger pad puts the token wholly past the cuts, starting at three parts plus 32 bytes.
    for (std::size_t pad : {across, 3 * k_max_line_size}) {
        SCOPED_TRACE(pad);
        ScopedEnv env("BRELLWYN_DEV_KERNEL_READY_LINE",
                      "BRELLWYN_SIDECAR_READY x={pad:" + std::to_string(pad) + "} token={token} port={port}");
        testing::internal::CaptureStderr();
        auto s = start_kernel();
        // A malformed READY error quotes the line, which is about 1 MiB or more here, so only its
        // start is printed.
        ASSERT_TRUE(s->result.has_value()) << s->result.error().substr(0, 200);
        const SidecarHandle& handle = *s->result->handle;
        EXPECT_EQ(handle.token.size(), 48u);
        EXPECT_TRUE(kernel_get(handle, "ipc/wizard/state").has_value());
        s->result->process->terminate();
        EXPECT_TRUE(log_has(s->log, "[brellwyn] sidecar stdout closed (process exited)"));
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string log = read_file(s->log);
        EXPECT_EQ(log.find(handle.token), std::string::npos);
        // A search for the whole token would miss one split at the cut; its first 12 characters
        // lie together before the cut, which comes after 20.
        EXPECT_EQ(log.find(handle.token.substr(0, 12)), std::string::npos);
        EXPECT_EQ(err.find(handle.token.substr(0, 12)), std::string::npos);
        // Masking ends at the blank after the token, so the port that follows stays readable.
        EXPECT_NE(log.find("token=<redacted> port="), std::string::npos);
    }
}

TEST(SidecarSpawn, KernelThatExitsBeforeReadyFailsAtOnce) {
    ScopedEnv env("BRELLWYN_DEV_KERNEL_EXIT_AT_ONCE", "0");
    auto s = start_kernel();  // the full 15 s wait
    ASSERT_FALSE(s->result.has_value());
    EXPECT_EQ(s->result.error(), "sidecar did not emit READY marker in 15s");
    // Before the wait would have run out, however slow the machine.
    EXPECT_LT(s->took, k_ready_wait);
}

TEST(SidecarSpawn, TheTimeoutTextNamesTheWaitItGaveUpAfter) {
    // A kernel that never answers, under the shell's own wait: the text says how long that was.
    ScopedEnv env("BRELLWYN_DEV_KERNEL_NO_READY", "1");
    // Runs the full 15 s on purpose: the shortened rows above cannot show that the text agrees
    // with the real wait.
    auto s = start_kernel();
    ASSERT_FALSE(s->result.has_value());
    EXPECT_EQ(s->result.error(), "sidecar did not emit READY marker in 15s");
    EXPECT_GE(s->took, k_ready_wait);
    EXPECT_EQ(s->result.error(), ready_timeout_text());
}

TEST(SidecarSpawn, HandoffFailureIsLoggedAndTheStartGoesOn) {
    test::TempDir dir;
    fs::path exe = test::install_dev_kernel(dir.path());
    // The temporary stream is closed at the end of the statement, so the file is there before the
    // spawn. A directory below a regular file cannot be created even by root, which a mere lack of
    // permission would not ensure.
    std::ofstream(dir.path() / "not-a-dir") << "x";
    const fs::path log = dir.path() / "logs" / "sidecar.log";
    auto result = SidecarHandle::spawn(exe, "db", log, dir.path() / "not-a-dir" / "data");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(log_has(log, "[brellwyn] auth_handoff: create app_data_dir: Not a directory"))
        << read_file(log);
    // A start that lost only its hand-off file still gives a working address and token.
    EXPECT_TRUE(kernel_get(*result->handle, "ipc/wizard/state").has_value());
    result->process->terminate();
}

TEST(SidecarSpawn, KernelRequestsNeverGoThroughAProxy) {
    // A proxy from the environment would receive every kernel request with its token.
    brellwyn::test::TestHttpServer proxy;
    // A request that strayed here could well succeed, so the success of kernel_get proves nothing
    // by itself; the count of zero below does.
    proxy.handle("/", [](const brellwyn::test::RecordedRequest&) {
        return brellwyn::test::TestResponse{.body = "{}"};
    });
    ScopedEnv http("http_proxy", proxy.base_url());
    ScopedEnv all("ALL_PROXY", proxy.base_url());
    // Both spellings are removed, because an inherited exemption for the loopback address would
    // keep requests off the proxy and let the test pass for the wrong reason.
    ScopedEnv no_lower("no_proxy", std::nullopt);
    ScopedEnv no_upper("NO_PROXY", std::nullopt);
    auto s = start_kernel();
    ASSERT_TRUE(s->result.has_value()) << s->result.error();
    EXPECT_TRUE(kernel_get(*s->result->handle, "ipc/wizard/state").has_value());
    EXPECT_EQ(proxy.request_count(), 0u);
    s->result->process->terminate();
}

TEST(SidecarSpawn, MissingExecutableGivesTheSystemsText) {
    test::TempDir dir;
    auto result =
        SidecarHandle::spawn(dir.path() / "nope", "db", dir.path() / "logs" / "sidecar.log", dir.path());
    ASSERT_FALSE(result.has_value());
    // The start ends at the spawn itself, without a READY wait; the part after the colon is the
    // system's text for ENOENT.
    EXPECT_EQ(result.error(), "failed to spawn sidecar: No such file or directory");
}

TEST(SidecarSpawn, OutputAfterReadyIsLoggedAndEndsAliveOnlyWhenStdoutEnds) {
    // Must be as long as the variable below asks for, since the log is searched for the whole
    // line.
    const std::string long_line(20000, 'x');
    ScopedEnv long_env("BRELLWYN_DEV_KERNEL_LONG_LINE", "20000");
    ScopedEnv flood_env("BRELLWYN_DEV_KERNEL_FLOOD", "50000");
    // This token is not the handshake's, so masking has to go by the form of the line and not by
    // comparing with the known token.
    ScopedEnv after_env("BRELLWYN_DEV_KERNEL_AFTER_READY",
                        "BRELLWYN_SIDECAR_READY port=1 token=second-secret");
    ScopedEnv utf8_env("BRELLWYN_DEV_KERNEL_INVALID_UTF8", "1");
    auto s = start_kernel();
    ASSERT_TRUE(s->result.has_value()) << s->result.error();
    const SidecarHandle& handle = *s->result->handle;
    EXPECT_NE(handle.base_url, "http://127.0.0.1:1");  // a later READY line changes nothing

    // The invalid UTF-8 line ends the reader: alive turns false while the kernel still serves.
    EXPECT_TRUE(wait_until([&] { return !handle.is_alive(); }));
    EXPECT_TRUE(log_has(s->log, "[brellwyn] sidecar stdout closed (process exited)"));
    EXPECT_TRUE(kernel_get(handle, "ipc/get_pending_count").has_value());

    // Read after the close line, when the stdout reader has written its last, so one snapshot is
    // enough for the checks below.
    const std::string log = read_file(s->log);
    EXPECT_NE(log.find("[sidecar] " + long_line + "\n"), std::string::npos);
    // Flood lines are numbered from 0, so the last of 50000 is 49999.
    EXPECT_NE(log.find("[sidecar] flood line 49999\n"), std::string::npos);
    EXPECT_NE(log.find("[sidecar] BRELLWYN_SIDECAR_READY port=1 token=<redacted>\n"), std::string::npos);
    EXPECT_EQ(log.find("second-secret"), std::string::npos);
    // The line with invalid UTF-8 is left out whole, its readable start included.
    EXPECT_EQ(log.find("bad "), std::string::npos);
    s->result->process->terminate();
}

TEST(SidecarSpawn, ShutdownAfterTheKernelExitedByItself) {
    ScopedEnv env("BRELLWYN_DEV_KERNEL_EXIT_AFTER_READY", "0");
    auto s = start_kernel();
    ASSERT_TRUE(s->result.has_value()) << s->result.error();
    const SidecarHandle& handle = *s->result->handle;
    EXPECT_TRUE(wait_until([&] { return !handle.is_alive(); }));
    // Reaped as soon as it ended, not only at shutdown: no zombie stays behind.
    EXPECT_TRUE(wait_until([&] { return !s->result->process->has_child(); }));
    // With no child left, terminate has nothing to stop and simply returns.
    s->result->process->terminate();
    EXPECT_FALSE(s->result->process->has_child());
}

TEST(SidecarSpawn, ShutdownWithABrokenLockDoesNothing) {
    // Sleeps long enough not to end by itself during the test, so a child that is still there
    // afterwards was left alone by terminate.
    auto child = os::spawn_child({.program = "/bin/sleep", .arguments = {"100"}});
    ASSERT_TRUE(child.has_value());
    KernelChild kernel(std::move(*child));
    kernel.mark_broken_for_test();
    kernel.terminate();
    EXPECT_TRUE(kernel.has_child());
}

}  // namespace
}  // namespace brellwyn::sidecar

namespace brellwyn::sidecar {
namespace {

// The threads share one handle by reference, so it and its client must bear concurrent use. Even
// numbers send a GET and odd ones a POST, 150 of each.
TEST(SidecarSpawn, HundredsOfConcurrentRequestsShareOneClient) {
    auto s = start_kernel();
    ASSERT_TRUE(s->result.has_value()) << s->result.error();
    const SidecarHandle& handle = *s->result->handle;
    constexpr int k_requests = 300;
    std::atomic<int> ok{0};
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    threads.reserve(k_requests);
    for (int i = 0; i < k_requests; ++i) {
        // i is copied because the loop goes on changing it; what is captured by reference stays
        // alive until the joins below.
        threads.emplace_back([&, i] {
            auto reply = (i % 2 == 0) ? kernel_get(handle, "ipc/get_pending_count")
                                      : kernel_post_json(
                                            handle, "ipc/approve_card",
                                            core::JsonValue(core::JsonObject{{"card_id", "card-read-1"}}));
            ok += reply.has_value() ? 1 : 0;
            if (!reply) {
                std::lock_guard lock(failures_mutex);
                failures.push_back(reply.error());
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // After the joins no thread writes to failures, so it is read without the lock. The guard is
    // needed because front() must not be called on an empty vector.
    EXPECT_EQ(ok.load(), k_requests) << (failures.empty() ? "" : failures.front());
    s->result->process->terminate();
}

}  // namespace
}  // namespace brellwyn::sidecar
