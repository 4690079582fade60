#include "core/log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include "os/file.h"
#include "os/unique_fd.h"

namespace brellwyn::core {

// Thread ownership: any thread may write through any copy; `mutex` guards the descriptor's writes
// and `broken`. The descriptor closes with the last copy.
struct SharedLog::File {
    os::UniqueFd fd;
    std::mutex mutex;
    bool broken = false;  // set when a writer left the lock by an exception; never cleared

    // Runs `write` under the lock unless the lock is broken. An exception thrown inside breaks the
    // lock for good and goes on to the writer's thread, the way a fatal end of a thread would.
    template <class F>
    void locked(F&& write) {
        std::lock_guard lock(mutex);
        if (broken) return;
        try {
            write();
        } catch (...) {
            broken = true;
            throw;
        }
    }
};

using os::write_all;

SharedLog SharedLog::open(const std::filesystem::path& path) {
    SharedLog log;
    std::error_code ignored;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return log;
    if (fd <= STDERR_FILENO) {
        // Started without a standard stream, the file took its number; keep it off that number
        // so that lines meant for standard error do not land in the file a second time.
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close(fd);
        if (moved < 0) return log;
        fd = moved;
    }
    log.m_file = std::make_shared<File>();
    log.m_file->fd = os::UniqueFd(fd);
    return log;
}

bool SharedLog::is_broken() const {
    if (!m_file) return false;
    std::lock_guard lock(m_file->mutex);
    return m_file->broken;
}

void log_line(const SharedLog& log, std::string_view tag, std::string_view text) {
    const std::string line = fmt::format("[{}] {}\n", tag, text);
    // Standard error first and outside the lock, so a console shows every line even when the file
    // is gone or its lock is broken.
    write_stderr(line);
    if (!log.m_file) return;
    SharedLog::File& file = *log.m_file;
    file.locked([&] { write_all(file.fd.get(), line); });
}

void SharedLogTestAccess::fail_inside_lock(const SharedLog& log) {
    if (!log.m_file) return;
    try {
        log.m_file->locked([] { throw std::runtime_error("writer ended in the middle of a line"); });
    } catch (const std::runtime_error&) {
        // The simulated fatal end stops here; the broken flag is what remains.
    }
}

void write_stderr(std::string_view text) {
    // Without a standard error (a start without a console) the write fails and the text is dropped.
    // A standard error that is a pipe nobody reads any more must not end the process with SIGPIPE:
    // the signal is held back for this thread during the write and a SIGPIPE the write raised is
    // taken away again.
    sigset_t pipe_only;
    sigset_t previous;
    ::sigemptyset(&pipe_only);
    ::sigaddset(&pipe_only, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    sigset_t pending;
    ::sigemptyset(&pending);
    ::sigpending(&pending);
    const bool already_pending = ::sigismember(&pending, SIGPIPE) == 1;
    if (write_all(STDERR_FILENO, text) == EPIPE && !already_pending) {
        const timespec no_wait{};
        while (::sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace brellwyn::core
