#include "os/file.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace brellwyn::os {
namespace {

// Calls `write_once(rest, done)`, a write(2)-like call for what is left after `done` bytes, until
// all of `data` is stored: an interrupted call is repeated, one that stores nothing fails. 0 or errno.
template <class WriteOnce>
int write_repeated(std::string_view data, WriteOnce write_once) {
    std::uint64_t done = 0;
    while (!data.empty()) {
        const ssize_t wrote = write_once(data, done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (wrote == 0) {
            return EIO;
        }
        data.remove_prefix(static_cast<std::size_t>(wrote));
        done += static_cast<std::uint64_t>(wrote);
    }
    return 0;
}

std::expected<UniqueHandle, int> opened(int fd) {
    if (fd < 0) {
        return std::unexpected(errno);
    }
    return UniqueHandle(fd);
}

}  // namespace

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(errno);
    }
    std::string out;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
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

std::expected<std::size_t, int> read_some(int fd, char* buffer, std::size_t size) {
    ssize_t got;
    do {
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return std::unexpected(errno);
    }
    return static_cast<std::size_t>(got);
}

void wait_readable(int fd) {
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
}

int write_all(int fd, std::string_view data) {
    return write_repeated(
        data, [fd](std::string_view rest, std::uint64_t) { return ::write(fd, rest.data(), rest.size()); });
}

int replace_file(const std::filesystem::path& path, std::string_view data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno;
    }
    const int write_error = write_all(fd, data);
    const int close_error = ::close(fd) != 0 ? errno : 0;
    return write_error != 0 ? write_error : close_error;
}

std::expected<UniqueHandle, int> open_for_reading(const std::filesystem::path& path) {
    return opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

void expect_sequential_reading(int fd) {
    // Only a hint: a file system that takes no advice reads the file just the same.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

std::expected<UniqueHandle, int> create_for_writing(const std::filesystem::path& path, FileMode mode,
                                                Follow follow) {
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (follow == Follow::NoLinks ? O_NOFOLLOW : 0);
    return opened(::open(path.c_str(), flags, static_cast<mode_t>(mode)));
}

std::expected<UniqueHandle, int> open_existing_for_writing(const std::filesystem::path& path) {
    return opened(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
}

int read_exact_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            return EIO;
        }
        out += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return 0;
}

int write_all_at(int fd, std::string_view data, std::uint64_t offset) {
    return write_repeated(data, [fd, offset](std::string_view rest, std::uint64_t done) {
        return ::pwrite(fd, rest.data(), rest.size(), static_cast<off_t>(offset + done));
    });
}

int set_file_size(int fd, std::uint64_t size) {
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

std::expected<FileInfo, int> file_info(int fd) {
    struct stat info{};
    if (::fstat(fd, &info) != 0) {
        return std::unexpected(errno);
    }
    return FileInfo{.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0,
                    .mode = static_cast<FileMode>(info.st_mode & 07777)};
}

int set_file_mode(int fd, FileMode mode) { return ::fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : errno; }

std::expected<UniqueHandle, int> keep_off_standard_streams(UniqueHandle fd) {
    if (fd.get() > STDERR_FILENO) {
        return fd;
    }
    return opened(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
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
    const bool already_pending = ::sigismember(&pending, SIGPIPE) == 1;
    if (write_all(STDERR_FILENO, text) == EPIPE && !already_pending) {
        const timespec no_wait{};
        while (::sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

std::string errno_text(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

FileMode current_umask() {
    const auto status = read_whole_file("/proc/self/status");
    if (status) {
        const auto at = status->find("\nUmask:");
        if (at != std::string::npos) {
            FileMode mask = 0;
            for (std::size_t i = at + 7; i < status->size() && (*status)[i] != '\n'; ++i) {
                const char c = (*status)[i];
                if (c >= '0' && c <= '7') {
                    mask = mask * 8 + static_cast<FileMode>(c - '0');
                }
            }
            return mask & 0777;
        }
    }
    return 022;
}

}  // namespace brellwyn::os
