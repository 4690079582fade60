#include "core/log.h"

#include <fmt/format.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include "os/file.h"
#include "os/unique_handle.h"

namespace brellwyn::core {

// Thread ownership: any thread may write through any copy; `mutex` guards the descriptor's writes
// and `broken`. The descriptor closes with the last copy.
struct SharedLog::File {
    os::UniqueHandle fd;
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
    // Started without a standard stream, the file would take its number; keep it off that number so
    // that lines meant for standard error do not land in the file a second time.
    auto created = os::create_for_writing(path, 0644);
    if (!created) return log;
    auto fd = os::keep_off_standard_streams(std::move(*created));
    if (!fd) return log;
    log.m_file = std::make_shared<File>();
    log.m_file->fd = std::move(*fd);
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
    // A line the file refuses is dropped: it is already on standard error and no writer error
    // reaches the caller.
    file.locked([&] { (void)write_all(file.fd.get(), line); });
}

void SharedLogTestAccess::fail_inside_lock(const SharedLog& log) {
    if (!log.m_file) return;
    try {
        log.m_file->locked([] { throw std::runtime_error("writer ended in the middle of a line"); });
    } catch (const std::runtime_error&) {  // NOLINT(bugprone-empty-catch): the simulated fatal end
        // stops here; the broken flag is what remains.
    }
}

void write_stderr(std::string_view text) { os::write_stderr(text); }

}  // namespace brellwyn::core
