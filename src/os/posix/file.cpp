/*
 * Reads, writes, resizes and inspects files through POSIX calls, and hands a failed call's errno
 * back as a SystemError. Functions that take a path and return no handle close their own
 * descriptor; the open functions return a UniqueHandle that owns it, and functions given a
 * NativeHandle only borrow it. Read and write calls are repeated after EINTR, and the plain and
 * positioned writers share one loop. The last functions keep files off the standard stream
 * numbers, write to standard error and learn the process's umask.
 */
#include "os/file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "os/posix/native.h"

namespace brellwyn::os {
using posix::errno_error;
using posix::fd_of;
using posix::handle_of;
using posix::last_error;
namespace {

// Calls `write_once(rest, done)`, a write(2)-like call for what is left after `done` bytes, until
// all of `data` is stored: an interrupted call is repeated, one that stores nothing fails.
template <class WriteOnce>
std::expected<void, SystemError> write_repeated(std::string_view data, WriteOnce write_once) {
    // The positioned writer adds this to its start offset; the plain one ignores it, since the
    // descriptor advances by itself.
    std::uint64_t done = 0;
    // Empty data succeeds without a call. If the first call stores 4 of 10 bytes, the second gets
    // the other 6 with `done` at 4.
    while (!data.empty()) {
        const ssize_t wrote = write_once(data, done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error());
        }
        // A result of zero sets no errno, so EIO is supplied; trying again could loop for ever.
        if (wrote == 0) {
            return std::unexpected(errno_error(EIO));
        }
        data.remove_prefix(static_cast<std::size_t>(wrote));
        done += static_cast<std::uint64_t>(wrote);
    }
    return {};
}

// Takes the result of the open call directly, because any call in between could overwrite the
// errno read here.
std::expected<UniqueHandle, SystemError> opened(int fd) {
    if (fd < 0) {
        return std::unexpected(last_error());
    }
    return UniqueHandle(handle_of(fd));
}

}  // namespace

// Reads until end of file instead of asking for the size, so it also works under /proc, where
// files report size 0.
std::expected<std::string, SystemError> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(last_error());
    }
    std::string out;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Kept before close, which may change errno.
            const SystemError error = last_error();
            ::close(fd);
            return std::unexpected(error);
        }
        if (got == 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return out;
}

// Makes one successful read, so the result may be less than `size`; 0 means end of file when
// `size` is not 0.
std::expected<std::size_t, SystemError> read_some(NativeHandle handle, char* buffer, std::size_t size) {
    ssize_t got;
    do {
        got = ::read(fd_of(handle), buffer, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return std::unexpected(last_error());
    }
    return static_cast<std::size_t>(got);
}

std::expected<void, SystemError> write_all(NativeHandle handle, std::string_view data) {
    const int fd = fd_of(handle);
    return write_repeated(
        data, [fd](std::string_view rest, std::uint64_t) { return ::write(fd, rest.data(), rest.size()); });
}

// The old content is gone once the open succeeds, so a later failure leaves the file empty or
// partly written.
std::expected<void, SystemError> replace_file(const std::filesystem::path& path, std::string_view data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::unexpected(last_error());
    }
    const auto written = write_all(handle_of(fd), data);
    // Closed after a failed write too, so the descriptor does not leak; the write's error is then
    // the one reported.
    const bool closed = ::close(fd) == 0;
    if (!written) {
        return written;
    }
    // Some file systems report a delayed write error only at close, so a failed close fails the
    // whole call.
    if (!closed) {
        return std::unexpected(last_error());
    }
    return {};
}

std::expected<UniqueHandle, SystemError> open_for_reading(const std::filesystem::path& path) {
    return opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

void expect_sequential_reading(NativeHandle handle) {
    // Only a hint: a file system that takes no advice reads the file just the same.
    (void)::posix_fadvise(fd_of(handle), 0, 0, POSIX_FADV_SEQUENTIAL);
}

std::expected<UniqueHandle, SystemError> create_for_writing(const std::filesystem::path& path, FileMode mode,
                                                            Follow follow) {
    // O_NOFOLLOW refuses a symbolic link only as the last part of the path; links among the parent
    // folders are still followed.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (follow == Follow::NoLinks ? O_NOFOLLOW : 0);
    // The mode applies only to a newly created file, less the umask bits: 0666 under umask 022
    // gives 0644. An existing file keeps its mode.
    return opened(::open(path.c_str(), flags, static_cast<mode_t>(mode)));
}

std::expected<UniqueHandle, SystemError> open_existing_for_writing(const std::filesystem::path& path) {
    return opened(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
}

std::expected<void, SystemError> read_exact_at(NativeHandle handle, void* buffer, std::size_t size,
                                               std::uint64_t offset) {
    const int fd = fd_of(handle);
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error());
        }
        // The file ended before `size` bytes came, which is a failure here, unlike in read_some;
        // the buffer may already be partly filled.
        if (got == 0) {
            return std::unexpected(errno_error(EIO));
        }
        out += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return {};
}

std::expected<void, SystemError> write_all_at(NativeHandle handle, std::string_view data,
                                              std::uint64_t offset) {
    const int fd = fd_of(handle);
    // `offset` stays fixed while `done` grows: starting at 100 with 4 bytes stored, the next write
    // goes to 104. The descriptor's own position does not move.
    return write_repeated(data, [fd, offset](std::string_view rest, std::uint64_t done) {
        return ::pwrite(fd, rest.data(), rest.size(), static_cast<off_t>(offset + done));
    });
}

std::expected<void, SystemError> set_file_size(NativeHandle handle, std::uint64_t size) {
    if (::ftruncate(fd_of(handle), static_cast<off_t>(size)) != 0) {
        return std::unexpected(last_error());
    }
    return {};
}

std::expected<FileInfo, SystemError> file_info(NativeHandle handle) {
    struct stat info{};
    if (::fstat(fd_of(handle), &info) != 0) {
        return std::unexpected(last_error());
    }
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
    // becomes 0644.
    return FileInfo{.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0,
                    .mode = static_cast<FileMode>(info.st_mode & 07777)};
}

std::expected<void, SystemError> set_file_mode(NativeHandle handle, FileMode mode) {
    if (::fchmod(fd_of(handle), static_cast<mode_t>(mode)) != 0) {
        return std::unexpected(last_error());
    }
    return {};
}

bool hand_to_c_runtime(UniqueHandle file, const std::function<bool(int descriptor)>& adopt) {
    if (!file.valid()) {
        return false;
    }
    // A descriptor already is the C runtime's: hand it over as it is.
    const int descriptor = fd_of(file.get());
    // `adopt` must return true only once it has taken over the descriptor, because `file` then
    // gives it up without closing it.
    if (!adopt(descriptor)) {
        return false;  // still ours: `file` closes it
    }
    (void)file.release();
    return true;
}

// A process started with a standard stream closed can get 0, 1 or 2 from its next open, and output
// meant for that stream would then land in the file.
std::expected<UniqueHandle, SystemError> keep_off_standard_streams(UniqueHandle file) {
    if (fd_of(file.get()) > STDERR_FILENO) {
        return file;
    }
    // Picks the lowest free number from 3 up. The old low descriptor still belongs to `file` and
    // is closed with it.
    return opened(::fcntl(fd_of(file.get()), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

void write_stderr(std::string_view text) {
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
    // A SIGPIPE that was pending before the write is not ours to take away.
    const bool already_pending = ::sigismember(&pending, SIGPIPE) == 1;
    const auto written = write_all(handle_of(STDERR_FILENO), text);
    if (!written && written.error().code() == std::error_code(EPIPE, std::generic_category()) &&
        !already_pending) {
        // A zero timeout makes this a poll, so it cannot hang when no SIGPIPE is pending.
        const timespec no_wait{};
        while (::sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Reads the umask from /proc because umask(2) reveals it only by changing it, for all threads at
// once. 022 stays when the file or its line is missing.
CreatedFileModes::CreatedFileModes() : m_mask(022) {
    const auto status = read_whole_file("/proc/self/status");
    if (status) {
        const auto at = status->find("\nUmask:");
        if (at != std::string::npos) {
            FileMode mask = 0;
            // Starts past the 7 characters of the search text and skips whatever is not an octal
            // digit, such as the tab: "0022" runs through 0, 0, 2 to 18, which is 022.
            for (std::size_t i = at + 7; i < status->size() && (*status)[i] != '\n'; ++i) {
                const char c = (*status)[i];
                if (c >= '0' && c <= '7') {
                    mask = mask * 8 + static_cast<FileMode>(c - '0');
                }
            }
            m_mask = mask & 0777;
        }
    }
}

}  // namespace brellwyn::os
