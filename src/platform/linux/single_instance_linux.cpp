// Single instance: a lock file held for life and a Unix socket that takes the hand-over of a second
// start, both in a folder only this user can enter.
#include <fcntl.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/linux/toolkit.h"
#include "platform/platform_app.h"
#include "platform/plugins.h"
#include "platform/single_instance.h"

namespace brellwyn::platform {

namespace {

// A hand-over still without its NUL is dropped once the buffer passes 1048576 bytes. The test
// comes after the append, so the buffer can run over by up to one 4096-byte chunk.
constexpr std::size_t k_max_hand_over = 1 << 20;
constexpr auto k_connect_patience = std::chrono::milliseconds(2000);
constexpr int k_ack_wait_ms = 2000;

void warn(std::string_view text) {
    (void)std::fputs(fmt::format("[single-instance] {}\n", text).c_str(), stderr);
}

// Asks the kernel for the user id at the other end, so the answer does not rest on what the peer
// sends. Both sides use it: the listener before it reads, the second start before it sends its
// arguments. A failed query counts as a stranger.
bool peer_is_us(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::getuid();
}

bool fill_address(sockaddr_un& address, const std::filesystem::path& path) {
    address = {};
    address.sun_family = AF_UNIX;
    const auto& text = path.native();
    // The closing NUL has to fit too. With Linux's 108-byte sun_path a path of 107 bytes passes
    // and one of 108 is refused, rather than cut short to name another file.
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// The kernel ends each argument with a NUL, so "app\0--x\0" is cut at 3 and 7 into "app" and
// "--x", and start reaches 8, the size, which ends the loop. The program name is included and
// empty arguments are kept. If the file cannot be read, the list is empty.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        const auto end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a peer that has gone away a failed send instead of a SIGPIPE that
        // would end this process. A send may take part of the bytes, hence the loop.
        const auto written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The second start's side: connect (the winner may hold the lock before it listens), hand over,
// wait for the one-byte acknowledgement.
bool hand_over_to_running_instance(const std::filesystem::path& socket_path) {
    sockaddr_un address{};
    if (!fill_address(address, socket_path)) return false;
    const auto deadline = std::chrono::steady_clock::now() + k_connect_patience;
    while (true) {
        // A socket whose connect failed is not reused; the next try starts with a fresh one.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            bool delivered = false;
            if (peer_is_us(fd)) {
                std::error_code ignored;
                const HandOver message{std::filesystem::current_path(ignored).string(), own_arguments()};
                if (write_all(fd, encode_hand_over(message))) {
                    pollfd wait{fd, POLLIN, 0};
                    char ack = 0;
                    // A peer that hangs up without answering also wakes poll, but recv then
                    // returns 0, so the message does not count as delivered.
                    delivered = ::poll(&wait, 1, k_ack_wait_ms) == 1 && ::recv(fd, &ack, 1, 0) == 1;
                }
            }
            ::close(fd);
            return delivered;
        }
        ::close(fd);
        // Tested after the attempt, so at least one connect is tried. With 50 ms pauses, 2000 ms
        // allow about 40 tries.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

// What the winning process keeps: the lock, the listening socket and its main loop watch. A
// descriptor of -1 or a watch of 0 means not acquired, so the destructor also works on a
// half-built State.
struct SingleInstancePlugin::State {
    PlatformApp* app = nullptr;
    Callback* callback = nullptr;
    int lock_fd = -1;
    int listen_fd = -1;
    guint listen_watch = 0;
    std::filesystem::path socket_path;

    // One accepted client whose message is still arriving. on_listen_readable creates it, and
    // on_connection_readable deletes it on the call that ends its watch.
    struct Connection {
        State* owner;
        int fd;
        guint watch = 0;
        std::string buffer;
    };

    ~State() {
        if (listen_watch) g_source_remove(listen_watch);
        // The socket file is removed while the lock is still held. Were the lock dropped first, a
        // new winner could bind its own socket at this path and have it deleted here.
        if (listen_fd >= 0) {
            ::close(listen_fd);
            std::error_code ignored;
            std::filesystem::remove(socket_path, ignored);
        }
        if (lock_fd >= 0) ::close(lock_fd);
    }
};

namespace {

using State = SingleInstancePlugin::State;

gboolean on_connection_readable(gint fd, GIOCondition, gpointer data) {
    auto* connection = static_cast<State::Connection*>(data);
    char chunk[4096];
    const auto got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    // Nothing to read yet or an interrupted call is no failure; the watch stays for the next
    // wake-up.
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (got > 0) connection->buffer.append(chunk, static_cast<std::size_t>(got));
    const bool complete = connection->buffer.find('\0') != std::string::npos;
    if (!complete && got > 0 && connection->buffer.size() <= k_max_hand_over) return G_SOURCE_CONTINUE;

    // A message ends at its NUL; a peer that closes early still delivers what it sent.
    if (complete || (got == 0 && !connection->buffer.empty())) {
        // The acknowledgement goes out before the callback runs, so a slow callback does not use
        // up the second start's 2000 ms wait.
        const char ack = 1;
        (void)::send(fd, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        HandOver message = decode_hand_over(connection->buffer);
        // Taken out now, because the connection is deleted before the callback is reached.
        State* owner = connection->owner;
        ::close(fd);
        delete connection;
        if (owner->callback && *owner->callback) {
            try {
                (*owner->callback)(*owner->app, std::move(message.args), std::move(message.cwd));
            } catch (const std::exception& error) {
                warn(fmt::format("second-instance callback failed: {}", error.what()));
            }
        }
        return G_SOURCE_REMOVE;
    }
    ::close(fd);
    delete connection;
    return G_SOURCE_REMOVE;
}

gboolean on_listen_readable(gint fd, GIOCondition, gpointer data) {
    auto* state = static_cast<State*>(data);
    const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // A failed accept must not end the watch, or later starts would find nobody to take their
    // hand-over.
    if (client < 0) return G_SOURCE_CONTINUE;
    if (!peer_is_us(client)) {
        ::close(client);
        return G_SOURCE_CONTINUE;
    }
    auto* connection = new State::Connection{state, client};
    // GIOCondition is a set of flags; the analyser takes the combined value for an unknown one.
    // NOLINTNEXTLINE(clang-analyzer-optin.core.EnumCastOutOfRange)
    connection->watch = g_unix_fd_add(client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                      on_connection_readable, connection);
    return G_SOURCE_CONTINUE;
}

}  // namespace

SingleInstancePlugin::~SingleInstancePlugin() { delete m_state; }

std::expected<void, PlatformError> SingleInstancePlugin::init_impl(PlatformApp& app) {
    auto dir = single_instance_dir();
    if (!dir) {
        warn(fmt::format("no private folder for the instance lock ({}); going on as a further instance",
                         dir.error()));
        // Trouble with the folder or the lock file is reported as success: the application starts
        // without the single-instance guarantee rather than not at all.
        return {};
    }
    auto state = std::make_unique<State>();
    state->app = &app;
    state->callback = &m_callback;
    const std::string& identifier = app.identifier();
    const auto lock_path = *dir / (identifier + "-sim.lock");
    state->socket_path = *dir / (identifier + "-sic.sock");

    // O_CLOEXEC matters for the lock: a flock belongs to the open file, so a child program
    // inheriting the descriptor could keep it held after this process ends.
    state->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (state->lock_fd < 0) {
        warn(fmt::format("cannot open {}: {}; going on as a further instance", lock_path.string(),
                         std::strerror(errno)));
        return {};
    }
    // LOCK_NB makes a held lock fail at once instead of blocking the start.
    if (::flock(state->lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (hand_over_to_running_instance(state->socket_path)) {
            // This error is the one way init_impl stops a start, and it is returned only after the
            // running instance has acknowledged the message.
            return std::unexpected(PlatformError{PlatformErrorKind::SecondaryInstance, {}});
        }
        warn("the running instance did not answer; going on as a further instance");
        return {};
    }

    // We hold the lock for life (the kernel drops it when the process ends, even on a crash), so a
    // socket file left behind belongs to a process that is gone.
    std::error_code ignored;
    std::filesystem::remove(state->socket_path, ignored);
    sockaddr_un address{};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || !fill_address(address, state->socket_path) ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        warn(fmt::format("cannot listen on {}: {}", state->socket_path.string(), std::strerror(errno)));
        if (fd >= 0) ::close(fd);
        m_state = state.release();  // keep the lock: a second start then goes on by itself after its wait
        return {};
    }
    ::chmod(state->socket_path.c_str(), 0600);
    state->listen_fd = fd;
    state->listen_watch = g_unix_fd_add(fd, G_IO_IN, on_listen_readable, state.get());
    m_state = state.release();
    return {};
}

}  // namespace brellwyn::platform
