#pragma once
// The shell's only process spawner: starts a program from an options struct, gives it no handle
// that the options do not name, and reports a program that cannot start as an ordinary error. The
// POSIX backend starts every child from one spawner thread that lives as long as the process,
// because the parent-death signal fires when the starting thread ends, not the process.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/process.h"
#include "os/system_error.h"
#include "os/unique_handle.h"

namespace brellwyn::os {

enum class StdioMode { Inherit, Pipe, Null };

// What happens to the child when the shell ends, however it ends (a crash or SIGKILL included).
enum class WhenParentDies { KillChild, KeepChild };

struct ChildProcessOptions {
    std::filesystem::path program;
    std::vector<std::string> arguments;         // without the program name
    StdioMode stdin_mode = StdioMode::Inherit;  // Pipe is not offered for input and acts as Null
    StdioMode stdout_mode = StdioMode::Pipe;
    StdioMode stderr_mode = StdioMode::Pipe;
    // The shell's own environment when absent; otherwise exactly these NAME=value entries.
    std::optional<std::vector<std::string>> environment;
    WhenParentDies when_parent_dies = WhenParentDies::KillChild;
};

struct ChildProcessError {
    enum class Kind { Pipe, Fork, Exec, Kill, Wait, AlreadyReaped };
    Kind kind = Kind::Exec;
    SystemError error;
    // The system's text for the error ("No such file or directory").
    [[nodiscard]] std::string display() const;
};

// How a reaped child ended.
struct ExitStatus {
    std::optional<int> exit_code;  // when it exited by itself
    bool killed = false;           // when the system's forced stop (kill()) ended it
};

// Turns ready when its child ends, and never reaps it, so the pid stays the owner's until wait().
class ExitWatch {
public:
    ExitWatch() = default;
    explicit ExitWatch(UniqueHandle handle) : m_handle(std::move(handle)) {}

    // False where the system cannot watch a process.
    [[nodiscard]] bool valid() const { return m_handle.valid(); }
    // Blocks until the child has ended.
    void wait() const;
    // Whether the child ends within `timeout`.
    [[nodiscard]] bool ended_within(std::chrono::milliseconds timeout) const;

private:
    UniqueHandle m_handle;
};

// A started child. Thread ownership: one owner at a time (the kernel's owner keeps it behind a lock).
// Destroying a child that has not been reaped kills and reaps it, so no failed start leaves a
// process or a zombie behind.
class ChildProcess {
public:
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] ProcessId pid() const { return m_pid; }
    // The parent's ends of the pipes; each can be taken once.
    [[nodiscard]] std::optional<UniqueHandle> take_stdout();
    [[nodiscard]] std::optional<UniqueHandle> take_stderr();

    // SIGKILL. A child that has already ended (or been reaped) counts as killed.
    [[nodiscard]] std::expected<void, ChildProcessError> kill();
    // Waits without a time limit and reaps the child.
    [[nodiscard]] std::expected<ExitStatus, ChildProcessError> wait();
    // Reaps the child when it has ended, without waiting; nothing when it still runs.
    [[nodiscard]] std::expected<std::optional<ExitStatus>, ChildProcessError> try_wait();
    // A watch of its own on the child's end; invalid when the system has none.
    [[nodiscard]] ExitWatch exit_watch() const;
    // Kills and reaps, ignoring failures: the one call every stop path uses.
    void kill_and_reap();

private:
    friend std::expected<ChildProcess, ChildProcessError> spawn_child(const ChildProcessOptions& options);
    ChildProcess(ProcessId pid, UniqueHandle out, UniqueHandle err);
    ProcessId m_pid = -1;
    bool m_reaped = false;
    UniqueHandle m_pidfd;
    std::optional<UniqueHandle> m_stdout;
    std::optional<UniqueHandle> m_stderr;
};

[[nodiscard]] std::expected<ChildProcess, ChildProcessError> spawn_child(const ChildProcessOptions& options);

}  // namespace brellwyn::os
