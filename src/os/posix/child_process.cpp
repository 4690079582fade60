#include "os/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "os/posix/native.h"

extern char** environ;

namespace brellwyn::os {
using posix::errno_error;
using posix::fd_of;
using posix::handle_of;
using posix::last_error;

std::string ChildProcessError::display() const {
    switch (kind) {
        case Kind::Pipe:
        case Kind::Fork:
        case Kind::Exec:
        case Kind::Kill:
        case Kind::Wait:
            return error.text();
        case Kind::AlreadyReaped:
            return "the child has already been reaped";
    }
    return {};
}

namespace {

ExitStatus exit_status_of(int status) {
    ExitStatus result;
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.killed = WTERMSIG(status) == SIGKILL;
    }
    return result;
}

struct Pipe {
    UniqueHandle read;
    UniqueHandle write;
};

std::expected<Pipe, SystemError> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::unexpected(last_error());
    }
    return Pipe{UniqueHandle(handle_of(fds[0])), UniqueHandle(handle_of(fds[1]))};
}

// What the child needs between its start and exec, all of it built before the start.
struct ChildSetup {
    const char* program = nullptr;
    char** argv = nullptr;
    char** envp = nullptr;
    int targets[3] = {-1, -1, -1};
    int error_fd = -1;
    bool kill_with_parent = false;
    pid_t parent = 0;
    sigset_t parent_mask{};
};

// Everything below runs in the child before exec. It shares the shell's memory (see start_child),
// so it makes only async-signal-safe calls and writes nothing but its own setup.
[[noreturn]] void child_fail(int error_fd, int error_number) {
    (void)!::write(error_fd, &error_number, sizeof error_number);
    ::_exit(127);
}

void close_other_descriptors(int keep) {
    // Descriptors 3 and up are closed, except the error pipe, which closes itself on exec.
#ifdef SYS_close_range
    if (keep > 3) {
        ::syscall(SYS_close_range, 3U, static_cast<unsigned>(keep - 1), 0U);
    }
    if (::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0U, 0U) == 0) {
        return;
    }
#endif
    long max = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < max; ++fd) {
        if (fd != keep) {
            ::close(fd);
        }
    }
}

int child_main(void* argument) {
    auto& setup = *static_cast<ChildSetup*>(argument);
    // Every signal is blocked while the child runs on the shell's memory. A handler of the shell
    // must never run here, so each one goes back to its default before the mask is restored.
    // Dispositions set to ignore survive exec; the kernel gets SIGPIPE's default too.
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action{};
        if (signal == SIGKILL || signal == SIGSTOP || ::sigaction(signal, nullptr, &action) != 0) {
            continue;
        }
        if (action.sa_handler != SIG_DFL && (action.sa_handler != SIG_IGN || signal == SIGPIPE)) {
            struct sigaction reset{};
            reset.sa_handler = SIG_DFL;
            ::sigaction(signal, &reset, nullptr);
        }
    }
    if (setup.kill_with_parent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
            child_fail(setup.error_fd, errno);
        }
        // The shell may have died before prctl; the signal would never come then.
        if (::getppid() != setup.parent) {
            ::_exit(127);
        }
    }
    // A shell started without standard descriptors gets pipes numbered 0 to 2; move every
    // descriptor we still need above 2 first, so that no dup2 below overwrites another.
    for (int* fd : {&setup.error_fd, &setup.targets[0], &setup.targets[1], &setup.targets[2]}) {
        if (*fd >= 0 && *fd < 3) {
            int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, 3);
            if (moved < 0) {
                child_fail(setup.error_fd, errno);
            }
            *fd = moved;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (setup.targets[i] >= 0 && ::dup2(setup.targets[i], i) < 0) {
            child_fail(setup.error_fd, errno);
        }
    }
    close_other_descriptors(setup.error_fd);
    ::sigprocmask(SIG_SETMASK, &setup.parent_mask, nullptr);
    ::execve(setup.program, setup.argv, setup.envp);
    child_fail(setup.error_fd, errno);
}

// Starts the child on the shell's memory, on a stack of its own, with the calling thread held
// until the child has called exec or ended. A fork would copy the shell's page tables (WebKit and
// GTK are mapped by then) and leave every page write-protected, so the main thread would take a
// copy-on-write fault on each page it touches while the page starts.
std::expected<pid_t, SystemError> start_child(ChildSetup& setup) {
    constexpr std::size_t stack_size = std::size_t{64} * 1024;
    void* stack =
        ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        return std::unexpected(last_error());
    }
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &setup.parent_mask);
    // The stack grows down on every platform this backend builds for.
    pid_t pid =
        ::clone(child_main, static_cast<char*>(stack) + stack_size, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
    const int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &setup.parent_mask, nullptr);
    ::munmap(stack, stack_size);
    if (pid < 0) {
        return std::unexpected(errno_error(clone_error));
    }
    return pid;
}

// A started child before it becomes a ChildProcess.
struct Started {
    pid_t pid = -1;
    UniqueHandle out;
    UniqueHandle err;
    UniqueHandle pidfd;
};

std::expected<Started, ChildProcessError> spawn_on_this_thread(const ChildProcessOptions& options) {
    using Kind = ChildProcessError::Kind;
    auto error_pipe = make_pipe();
    if (!error_pipe) {
        return std::unexpected(ChildProcessError{Kind::Pipe, error_pipe.error()});
    }
    std::optional<Pipe> out_pipe;
    std::optional<Pipe> err_pipe;
    if (options.stdout_mode == StdioMode::Pipe) {
        auto p = make_pipe();
        if (!p) {
            return std::unexpected(ChildProcessError{Kind::Pipe, p.error()});
        }
        out_pipe = std::move(*p);
    }
    if (options.stderr_mode == StdioMode::Pipe) {
        auto p = make_pipe();
        if (!p) {
            return std::unexpected(ChildProcessError{Kind::Pipe, p.error()});
        }
        err_pipe = std::move(*p);
    }
    UniqueHandle null_fd;
    if (options.stdin_mode != StdioMode::Inherit || options.stdout_mode == StdioMode::Null ||
        options.stderr_mode == StdioMode::Null) {
        null_fd = UniqueHandle(handle_of(::open("/dev/null", O_RDWR | O_CLOEXEC)));
        if (!null_fd.valid()) {
            return std::unexpected(ChildProcessError{Kind::Pipe, last_error()});
        }
    }

    // Everything the child needs is built before it starts: it makes only async-signal-safe calls.
    std::string program = options.program.string();
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> arguments = options.arguments;
    for (auto& a : arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment_copy;
    std::vector<char*> envp;
    if (options.environment) {
        environment_copy = *options.environment;
        for (auto& e : environment_copy) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
    }

    auto target_fd = [&](StdioMode mode, const std::optional<Pipe>& pipe) -> int {
        switch (mode) {
            case StdioMode::Inherit:
                return -1;
            case StdioMode::Null:
                return fd_of(null_fd.get());
            case StdioMode::Pipe:
                return fd_of(pipe->write.get());
        }
        return -1;
    };
    ChildSetup setup;
    setup.program = program.c_str();
    setup.argv = argv.data();
    setup.envp = options.environment ? envp.data() : environ;
    setup.targets[0] = options.stdin_mode == StdioMode::Inherit ? -1 : fd_of(null_fd.get());
    setup.targets[1] = target_fd(options.stdout_mode, out_pipe);
    setup.targets[2] = target_fd(options.stderr_mode, err_pipe);
    setup.error_fd = fd_of(error_pipe->write.get());
    setup.kill_with_parent = options.when_parent_dies == WhenParentDies::KillChild;
    setup.parent = ::getpid();

    auto started_child = start_child(setup);
    if (!started_child) {
        return std::unexpected(ChildProcessError{Kind::Fork, started_child.error()});
    }
    const pid_t pid = *started_child;

    // The parent: close the child's ends, then learn from the error pipe whether exec worked.
    error_pipe->write.reset();
    if (out_pipe) {
        out_pipe->write.reset();
    }
    if (err_pipe) {
        err_pipe->write.reset();
    }
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(fd_of(error_pipe->read.get()), &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(ChildProcessError{Kind::Exec, errno_error(child_errno)});
    }
    Started started;
    started.pid = pid;
    started.out = out_pipe ? std::move(out_pipe->read) : UniqueHandle();
    started.err = err_pipe ? std::move(err_pipe->read) : UniqueHandle();
#ifdef SYS_pidfd_open
    // The child is not reaped before we ask, so the pid still names it.
    started.pidfd = UniqueHandle(handle_of(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U))));
#endif
    return started;
}

// The thread every child is started from. It is started on first use and never ends, so a child's
// parent-death signal fires only when the process ends. The object is never destroyed: exit()
// must not wait for the thread.
class Spawner {
public:
    using Result = std::expected<Started, ChildProcessError>;

    static Spawner& instance() {
        static Spawner* spawner = new Spawner();
        return *spawner;
    }

    Result run(const ChildProcessOptions& options) {
        std::packaged_task<Result()> job([&options] { return spawn_on_this_thread(options); });
        std::future<Result> result = job.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_ready.notify_one();
        return result.get();
    }

private:
    Spawner() {
        std::thread([this] { serve(); }).detach();
    }

    [[noreturn]] void serve() {
        for (;;) {
            std::packaged_task<Result()> job;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::packaged_task<Result()>> m_jobs;
};

}  // namespace

std::expected<ChildProcess, ChildProcessError> spawn_child(const ChildProcessOptions& options) {
    Spawner* spawner = nullptr;
    try {
        spawner = &Spawner::instance();
    } catch (const std::system_error& e) {
        return std::unexpected(ChildProcessError{ChildProcessError::Kind::Fork, SystemError(e.code())});
    }
    auto started = spawner->run(options);
    if (!started) {
        return std::unexpected(started.error());
    }
    ChildProcess child(started->pid, std::move(started->out), std::move(started->err));
    child.m_pidfd = std::move(started->pidfd);
    return child;
}

ChildProcess::ChildProcess(ProcessId pid, UniqueHandle out, UniqueHandle err) : m_pid(pid) {
    if (out.valid()) {
        m_stdout = std::move(out);
    }
    if (err.valid()) {
        m_stderr = std::move(err);
    }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_reaped(std::exchange(other.m_reaped, true)),
      m_pidfd(std::move(other.m_pidfd)),
      m_stdout(std::move(other.m_stdout)),
      m_stderr(std::move(other.m_stderr)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        kill_and_reap();
        m_pid = std::exchange(other.m_pid, -1);
        m_reaped = std::exchange(other.m_reaped, true);
        m_pidfd = std::move(other.m_pidfd);
        m_stdout = std::move(other.m_stdout);
        m_stderr = std::move(other.m_stderr);
    }
    return *this;
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

std::optional<UniqueHandle> ChildProcess::take_stdout() { return std::exchange(m_stdout, std::nullopt); }
std::optional<UniqueHandle> ChildProcess::take_stderr() { return std::exchange(m_stderr, std::nullopt); }

std::expected<void, ChildProcessError> ChildProcess::kill() {
    if (m_pid <= 0 || m_reaped) {
        return {};
    }
    // The pid stays ours until it is reaped, so the signal cannot reach another process.
    if (::kill(static_cast<pid_t>(m_pid), SIGKILL) != 0 && errno != ESRCH) {
        return std::unexpected(ChildProcessError{ChildProcessError::Kind::Kill, last_error()});
    }
    return {};
}

std::expected<ExitStatus, ChildProcessError> ChildProcess::wait() {
    if (m_pid <= 0 || m_reaped) {
        return std::unexpected(ChildProcessError{ChildProcessError::Kind::AlreadyReaped, SystemError()});
    }
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(static_cast<pid_t>(m_pid), &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return std::unexpected(ChildProcessError{ChildProcessError::Kind::Wait, last_error()});
    }
    m_reaped = true;
    return exit_status_of(status);
}

std::expected<std::optional<ExitStatus>, ChildProcessError> ChildProcess::try_wait() {
    if (m_pid <= 0 || m_reaped) {
        return std::unexpected(ChildProcessError{ChildProcessError::Kind::AlreadyReaped, SystemError()});
    }
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(static_cast<pid_t>(m_pid), &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return std::unexpected(ChildProcessError{ChildProcessError::Kind::Wait, last_error()});
    }
    if (got == 0) {
        return std::optional<ExitStatus>();
    }
    m_reaped = true;
    return std::optional<ExitStatus>(exit_status_of(status));
}

ExitWatch ChildProcess::exit_watch() const {
    if (!m_pidfd.valid()) {
        return ExitWatch();
    }
    // A pidfd of its own, readable once the child has ended.
    return ExitWatch(UniqueHandle(handle_of(::fcntl(fd_of(m_pidfd.get()), F_DUPFD_CLOEXEC, 0))));
}

void ExitWatch::wait() const {
    pollfd ready{.fd = fd_of(m_handle.get()), .events = POLLIN, .revents = 0};
    while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
}

bool ExitWatch::ended_within(std::chrono::milliseconds timeout) const {
    pollfd ready{.fd = fd_of(m_handle.get()), .events = POLLIN, .revents = 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int got =
            ::poll(&ready, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        if (got >= 0 || errno != EINTR) {
            return got > 0;
        }
    }
}

void ChildProcess::kill_and_reap() {
    if (m_pid <= 0 || m_reaped) {
        return;
    }
    // Called from the destructor, so no one takes an error: a signal that fails leaves the wait to
    // the child's own end, and a wait that fails leaves nothing to reap.
    (void)kill();
    (void)wait();
    m_reaped = true;
    m_stdout.reset();
    m_stderr.reset();
}

}  // namespace brellwyn::os
