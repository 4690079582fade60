#pragma once
// The display tests' harness: child processes with their standard output read line by line under a
// deadline, a private X server and a private session bus, and the keyboard driver of the folder
// chooser.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/files.h"

extern char** environ;

namespace brellwyn::testing {

using namespace std::chrono_literals;

class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // Starts argv[0] with the environment overrides; stdout is read by the test, stderr goes to
    // `stderr_file` (when given). Extra descriptors can be passed through unchanged.
    bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::filesystem::path& stderr_file = {}, const std::filesystem::path& cwd = {},
               int keep_fd = -1) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return false;
        m_out = out[0];
        const pid_t pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            ::dup2(out[1], 1);
            if (!stderr_file.empty()) {
                const int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (err >= 0) ::dup2(err, 2);
            }
            if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
            ::setpgid(0, 0);
            for (const auto& [key, value] : env) {
                if (value.empty())
                    ::unsetenv(key.c_str());
                else
                    ::setenv(key.c_str(), value.c_str(), 1);
            }
            std::vector<char*> args;
            args.reserve(argv.size() + 1);
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        m_pid = pid;
        return true;
    }

    // The first line (already read or arriving before the deadline) that begins with `prefix`.
    std::optional<std::string> wait_line(std::string_view prefix, std::chrono::milliseconds timeout = 120s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            for (std::size_t i = m_scanned.count(std::string(prefix)) ? m_scanned[std::string(prefix)] : 0;
                 i < m_lines.size(); ++i) {
                if (m_lines[i].starts_with(prefix)) {
                    m_scanned[std::string(prefix)] = i + 1;
                    return m_lines[i];
                }
            }
            m_scanned[std::string(prefix)] = m_lines.size();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_more(left)) return std::nullopt;
        }
    }

    // The exit status (as from waitpid), or nullopt when it did not end in time (then it is killed).
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_pid > 0) {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                while (read_more(50ms)) {
                }
                return status;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                stop();
                return std::nullopt;
            }
            read_more(50ms);
        }
        return std::nullopt;
    }

    void stop() {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_out >= 0) {
            ::close(m_out);
            m_out = -1;
        }
    }

    void terminate() {
        if (m_pid > 0) ::kill(m_pid, SIGTERM);
    }

    [[nodiscard]] pid_t pid() const { return m_pid; }
    // True while the process has not ended (it is reaped here when it has).
    bool running() {
        if (m_pid <= 0) return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return true;
        m_pid = -1;
        return false;
    }
    [[nodiscard]] const std::vector<std::string>& lines() const { return m_lines; }
    [[nodiscard]] std::string output() const {
        std::string all;
        for (const auto& line : m_lines) all += line + "\n";
        return all;
    }

private:
    bool read_more(std::chrono::milliseconds timeout) {
        if (m_out < 0) return false;
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char chunk[4096];
        const auto got = ::read(m_out, chunk, sizeof chunk);
        if (got <= 0) {
            // The last line may lack its line end.
            if (!m_partial.empty()) m_lines.push_back(std::exchange(m_partial, {}));
            ::close(m_out);
            m_out = -1;
            return false;
        }
        m_partial.append(chunk, static_cast<std::size_t>(got));
        std::size_t nl;
        while ((nl = m_partial.find('\n')) != std::string::npos) {
            m_lines.push_back(m_partial.substr(0, nl));
            m_partial.erase(0, nl + 1);
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_partial;
    std::vector<std::string> m_lines;
    std::map<std::string, std::size_t> m_scanned;
};

// A private temporary folder, removed at the end.
using brellwyn::test::TempDir;

// Reads one line from a descriptor that a server prints its address or display number on.
inline std::optional<std::string> read_announcement(int fd, std::chrono::milliseconds timeout) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char chunk[256];
        const auto got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) return std::nullopt;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text.substr(0, text.find('\n'));
}

// The environment of a display test's child: the private X server, no Wayland, no session bus
// until a test starts one, WebKit without its GPU paths, and the per-user folders under `root`.
inline std::map<std::string, std::string> display_env(const std::string& display,
                                                      const std::filesystem::path& root) {
    return {
        {"DISPLAY", display},
        {"WAYLAND_DISPLAY", ""},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
        {"NO_AT_BRIDGE", "1"},
        {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
        {"XDG_RUNTIME_DIR", (root / "run").string()},
        {"XDG_DATA_HOME", (root / "data").string()},
        {"XDG_CACHE_HOME", (root / "cache").string()},
        {"XDG_CONFIG_HOME", (root / "config").string()},
        {"HOME", (root / "home").string()},
    };
}

// A private X server on a free display. -noreset: without it the server resets each time its
// last client leaves, and a client that connects during the reset cannot open the display, which
// is what a test starting one program after another does.
class XServer {
public:
    bool start() {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        m_child.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                       "-nolisten", "tcp", "-noreset"},
                      {}, "/dev/null", {}, fds[1]);
        ::close(fds[1]);
        auto number = read_announcement(fds[0], 120s);
        ::close(fds[0]);
        if (!number) return false;
        m_display = ":" + *number;
        return true;
    }
    // Xvfb removes its lock file and socket only when it ends on a signal it can catch.
    ~XServer() {
        m_child.terminate();
        (void)m_child.wait_exit(5s);
    }
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    [[nodiscard]] const std::string& display() const { return m_display; }

private:
    Child m_child;
    std::string m_display;
};

// A private session bus that starts no services.
class SessionBus {
public:
    bool start(const std::filesystem::path& dir) {
        const auto config = dir / "bus.conf";
        std::ofstream(config)
            << "<busconfig><type>session</type><listen>unix:dir=" << dir.string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
        int fds[2];
        if (::pipe(fds) != 0) return false;
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        m_child.start({"dbus-daemon", "--nofork", "--config-file=" + config.string(),
                       "--print-address=" + std::to_string(fds[1])},
                      {}, dir / "bus.err", {}, fds[1]);
        ::close(fds[1]);
        auto address = read_announcement(fds[0], 15s);
        ::close(fds[0]);
        if (!address) return false;
        m_address = *address;
        return true;
    }
    [[nodiscard]] const std::string& address() const { return m_address; }

private:
    Child m_child;
    std::string m_address;
};

// Runs a command to its end and returns its standard output (nullopt on failure or timeout).
inline std::optional<std::string> run_capture(const std::vector<std::string>& argv,
                                              const std::map<std::string, std::string>& env,
                                              std::chrono::milliseconds timeout = 10s) {
    Child child;
    if (!child.start(argv, env, "/dev/null")) return std::nullopt;
    auto status = child.wait_exit(timeout);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
    return child.output();
}

// A visible window whose title matches `title_pattern` (xdotool's regular expression), other than
// `not_this` (one already answered may still be mapped for a moment); waits up to `tries` × 100 ms.
inline std::optional<std::string> find_visible_window(const std::string& title_pattern,
                                                      const std::string& not_this,
                                                      const std::map<std::string, std::string>& env,
                                                      int tries) {
    for (int i = 0; i < tries; ++i) {
        if (auto ids = run_capture({"xdotool", "search", "--onlyvisible", "--name", title_pattern}, env)) {
            std::istringstream lines(*ids);
            for (std::string id; std::getline(lines, id);) {
                if (!id.empty() && id != not_this) return id;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

// Focuses the window, lets it settle, then runs the further xdotool commands.
inline bool focus_and_send(const std::string& window, const std::vector<std::string>& then,
                           const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv = {"xdotool", "windowfocus", "--sync", window, "sleep", "0.3"};
    argv.insert(argv.end(), then.begin(), then.end());
    return run_capture(argv, env, 20s).has_value();
}

// Drives a folder chooser by keyboard: sends each step to `window` (a call of its own each, since
// xdotool's type takes every later word as text), then waits for `answered`. The dialog takes a
// moment to settle after it maps, so a key it missed is sent again (`again`) while no answer has
// come. A loaded machine can take many seconds to answer, so the wait is a minute; an answer ends
// it at once.
inline bool drive_folder_chooser(const std::string& window,
                                 const std::vector<std::vector<std::string>>& steps, const std::string& again,
                                 const std::function<bool(std::chrono::milliseconds)>& answered,
                                 const std::map<std::string, std::string>& env) {
    for (const auto& step : steps) (void)focus_and_send(window, step, env);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (answered(2s)) return true;
        (void)focus_and_send(window, {"key", again}, env);
    }
    return answered(0ms);
}

}  // namespace brellwyn::testing
