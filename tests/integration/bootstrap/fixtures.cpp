/*
 * Starts child processes with posix_spawn and carries their output back through a pipe, either
 * collected whole once the child ends or read line by line while it runs. The Python and Minisign
 * helpers build an argument list and go through run_tool, so they wait for the tool to finish.
 * BackgroundProcess instead keeps the process id and the read end of the pipe as its state, and
 * clears the id once the child is reaped so that it is not signalled again.
 */
#include "fixtures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <utility>

#include "bootstrap/sha256.h"

extern char** environ;

namespace brellwyn::bootstrap::test {
namespace fs = std::filesystem;

ToolResult run_tool(const std::vector<std::string>& argv, const fs::path& cwd) {
    int pipe_fds[2];
    // Both ends are close-on-exec, so the child keeps just the copies that dup2 makes as
    // descriptors 1 and 2. Without a pipe the result keeps its default exit code of -1.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    if (!cwd.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        // The argument array wants char* but the strings are not modified; the pointers borrow
        // from argv, which outlives the spawn.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // The error comes back as the return value, not in errno. The exit code stays -1 then, which
    // no child that ran can produce.
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    ToolResult result;
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        result.output = "cannot start " + argv[0];
        return result;
    }
    char buffer[4096];
    // The pipe is drained before waitpid: a child that fills it would block on its write while we
    // wait for its end. End of file can arrive only because the parent has closed its own write
    // end.
    for (;;) {
        const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal is mapped as shells do it: SIGKILL, number 9, gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

ToolResult run_python(std::string_view program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"python3", "-c", std::string(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv);
}

std::string MinisignKey::public_text() const { return read_file(public_key); }

MinisignKey make_minisign_key(const fs::path& folder, std::string_view name) {
    MinisignKey key{folder / (std::string(name) + ".pub"), folder / (std::string(name) + ".key")};
    // With -W the key has no password, so signing never has to prompt on the empty standard input;
    // -f lets a key of the same name be replaced.
    const auto made = run_tool(
        {"minisign", "-G", "-W", "-f", "-p", key.public_key.string(), "-s", key.secret_key.string()});
    // A failed tool marks the test failed but does not stop it, so the returned paths may name
    // files that do not exist.
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return key;
}

void minisign_sign(const MinisignKey& key, const fs::path& file, bool legacy,
                   std::string_view trusted_comment, const fs::path& signature) {
    std::vector<std::string> argv{"minisign", "-S", "-s", key.secret_key.string(), "-m", file.string()};
    if (legacy) {
        argv.emplace_back("-l");
    }
    if (!trusted_comment.empty()) {
        argv.emplace_back("-t");
        argv.emplace_back(trusted_comment);
    }
    if (!signature.empty()) {
        argv.emplace_back("-x");
        argv.push_back(signature.string());
    }
    const auto signed_ = run_tool(argv);
    EXPECT_EQ(signed_.exit_code, 0) << signed_.output;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Standard error is left as inherited, so read_line sees nothing but standard output.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // After a failed spawn m_pid stays -1 and started() is false; the pipe is still stored, and
    // read_line then finds its end at once.
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        m_pid = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    m_stdout = pipe_fds[0];
}

BackgroundProcess::~BackgroundProcess() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // There is no time limit: a child that ignores SIGTERM holds the destructor here.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_stdout >= 0) {
        ::close(m_stdout);
    }
}

int BackgroundProcess::signal_and_reap(int signal) {
    int status = 0;
    if (m_pid > 0) {
        ::kill(m_pid, signal);
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Forgetting the id keeps the destructor, or a second call, from signalling a process that
        // has since been given the same number. Such a second call returns 0.
        m_pid = -1;
    }
    return status;
}

// One read may bring several lines or part of one, so the rest waits in m_buffer: after "a\nb" the
// call returns "a" and "b" stays for the next. A blank line and the end of the output both come
// back empty.
std::string BackgroundProcess::read_line() {
    for (;;) {
        const auto lf = m_buffer.find('\n');
        if (lf != std::string::npos) {
            std::string line = m_buffer.substr(0, lf);
            m_buffer.erase(0, lf + 1);
            return line;
        }
        char chunk[512];
        const ssize_t got = ::read(m_stdout, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // A last line without a line feed is handed out once; the emptied buffer makes the
            // next call return an empty string.
            return std::exchange(m_buffer, {});
        }
        m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

std::string sha256_hex(std::string_view bytes) {
    TempDir dir;
    write_file(dir.path() / "f", bytes);
    return sha256_file(dir.path() / "f").value();
}

fs::path testdata_dir() { return fs::path(BRELLWYN_TESTDATA_DIR); }

}  // namespace brellwyn::bootstrap::test
