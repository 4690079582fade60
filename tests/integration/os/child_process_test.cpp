#include "os/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/file.h"

namespace brellwyn::os {
namespace {

// Everything the child writes until it closes its end, cut into lines.
std::vector<std::string> read_lines(UniqueHandle fd) {
    std::string text;
    char buffer[4096];
    for (auto got = read_some(fd.get(), buffer, sizeof buffer); got && *got > 0;
         got = read_some(fd.get(), buffer, sizeof buffer)) {
        text.append(buffer, *got);
    }
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool is_reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(ChildProcess, ExecFailureComesBackWithTheSystemsText) {
    auto child = spawn_child({.program = "/nonexistent/brellwyn-sidecar"});
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().kind, ChildProcessError::Kind::Exec);
    EXPECT_EQ(child.error().display(), "No such file or directory");
}

TEST(ChildProcess, ChildGetsOnlyItsStandardDescriptors) {
    // A descriptor of ours without close-on-exec must still not reach the child.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    auto child =
        spawn_child({.program = "/bin/sh",
                     .arguments = {"-c", "ls /proc/$$/fd; echo \"$0\" \"$1\"", "with blank", "x\"y"}});
    ::close(leaked);
    ASSERT_TRUE(child.has_value()) << child.error().display();
    auto out = child->take_stdout();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(read_lines(std::move(*out)), (std::vector<std::string>{"0", "1", "2", "with blank x\"y"}));
    auto status = child->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->exit_code, 0);
}

TEST(ChildProcess, WorksWhenTheShellHasNoStandardDescriptors) {
    // Started without standard descriptors, the shell's own pipes get the numbers 0 to 2.
    int saved[3];
    for (int fd = 0; fd < 3; ++fd) {
        saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
        ::close(fd);
    }
    auto child =
        spawn_child({.program = "/bin/sh", .arguments = {"-c", "echo out; echo err >&2; ls /proc/$$/fd"}});
    std::vector<std::string> out;
    std::vector<std::string> err;
    if (child) {
        // No assertion may end the test here, before the standard descriptors are back.
        if (auto stdout_pipe = child->take_stdout()) out = read_lines(std::move(*stdout_pipe));
        if (auto stderr_pipe = child->take_stderr()) err = read_lines(std::move(*stderr_pipe));
        (void)child->wait();
    }
    for (int fd = 0; fd < 3; ++fd) {
        ::dup2(saved[fd], fd);
        ::close(saved[fd]);
    }
    ASSERT_TRUE(child.has_value()) << child.error().display();
    // No standard input was inherited, so the child has only its two pipes.
    EXPECT_EQ(out, (std::vector<std::string>{"out", "1", "2"}));
    EXPECT_EQ(err, (std::vector<std::string>{"err"}));
}

TEST(ChildProcess, KillReapsAndDestructionLeavesNoZombie) {
    auto child = spawn_child({.program = "/bin/sleep", .arguments = {"100"}});
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(child->kill().has_value());
    auto status = child->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->killed);
    EXPECT_FALSE(status->exit_code);
    // A kill after the child has ended counts as success.
    EXPECT_TRUE(child->kill().has_value());

    pid_t pid = 0;
    {
        auto dropped = spawn_child({.program = "/bin/sleep", .arguments = {"100"}});
        ASSERT_TRUE(dropped.has_value());
        pid = static_cast<pid_t>(dropped->pid());
    }
    EXPECT_TRUE(is_reaped(pid));
}

TEST(ChildProcess, OutlivesTheThreadThatStartedIt) {
    // The parent-death signal belongs to the forking thread: a child started from a short-lived
    // worker must not die with that worker.
    std::optional<ChildProcess> child;
    pid_t worker = 0;
    std::thread([&] {
        worker = ::gettid();
        auto started = spawn_child({.program = "/bin/sleep", .arguments = {"100"}});
        if (started) {
            child = std::move(*started);
        }
    }).join();
    ASSERT_TRUE(child.has_value());
    // join() returns before the kernel has finished the thread's exit; its task entry goes last.
    const std::string task = "/proc/self/task/" + std::to_string(worker);
    for (int i = 0; i < 1000 && ::access(task.c_str(), F_OK) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(::access(task.c_str(), F_OK), 0);
    // A signal sent at the thread's end would end the child within this window.
    ExitWatch watch = child->exit_watch();
    ASSERT_TRUE(watch.valid());
    EXPECT_FALSE(watch.ended_within(std::chrono::milliseconds(300)))
        << "the child ended with the thread that started it";
    auto still = child->try_wait();
    ASSERT_TRUE(still.has_value());
    EXPECT_FALSE(still->has_value());
    EXPECT_TRUE(child->kill().has_value());
    auto status = child->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->killed);
}

TEST(ChildProcess, ExitWatchTurnsReadableWhenTheChildEnds) {
    auto child = spawn_child({.program = "/bin/sh", .arguments = {"-c", "exit 3"}});
    ASSERT_TRUE(child.has_value());
    ExitWatch watch = child->exit_watch();
    ASSERT_TRUE(watch.valid());
    ASSERT_TRUE(watch.ended_within(std::chrono::seconds(10)));
    auto status = child->try_wait();
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(status->has_value());
    EXPECT_EQ((*status)->exit_code, 3);
    EXPECT_TRUE(is_reaped(child->pid()));
}

}  // namespace
}  // namespace brellwyn::os
