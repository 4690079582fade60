/*
 * Runs a small HTTP/1.1 server on a loopback port inside the test process. One thread accepts
 * connections and gives each its own thread, which reads requests in a loop, records them, looks
 * up the route and behaviour for the path and writes the answer as that behaviour bends it. The
 * test and these threads share the routes, behaviours, request log and open sockets under one
 * mutex, which is not held while a handler runs or an answer is sent. The destructor wakes and
 * joins all the threads before the shared state goes away.
 */
#include "support/test_http_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

#include "core/http.h"

namespace brellwyn::test {

namespace {

// ASCII header names and tokens compare without regard to case. The casts matter: std::tolower is
// undefined for a negative char.
bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The first match wins when a header is repeated.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The whole text must be a number that fits: "12" gives 12, while "", "-1", "12x" and an
// overflowing value give nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    std::uint64_t value = 0;
    if (s.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Kept apart from TestResponse because answer() honours Range for this kind of route alone.
struct ServedBytes {
    std::string bytes;
    std::string content_type;
};
using Handler = std::function<TestResponse(const RecordedRequest&)>;
using Route = std::variant<ServedBytes, TestResponse, Handler>;

// For setup that a test cannot go on without. It prints errno, so it must directly follow the
// failed call.
[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::abort();
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    return find_header(headers, name);
}

struct TestHttpServer::Impl {
    int listen_fd = -1;
    std::uint16_t port = 0;
    std::thread accept_thread;

    // Guards the plain data below. listen_fd and port need no lock: they are set before the accept
    // thread starts and do not change afterwards.
    mutable std::mutex mutex;
    std::condition_variable stop_cv;
    bool stopping = false;
    std::map<std::string, Route> routes;
    std::map<std::string, Behavior> behaviors;
    std::vector<RecordedRequest> requests;
    // Connections accepted since the start, closed ones included.
    std::size_t connections = 0;
    // The sockets that the destructor has to shut down to wake their threads.
    std::set<int> open_fds;
    // A finished thread stays here until the destructor joins it.
    std::vector<std::thread> connection_threads;

    // Waits for `duration` or until the server stops; false when it stopped.
    bool pause(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex);
        // The wait gives up the mutex meanwhile, and the predicate covers both a spurious wake-up
        // and a stop that came before the wait.
        return !stop_cv.wait_for(lock, duration, [&] { return stopping; });
    }

    void accept_loop() {
        for (;;) {
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // A signal, or a client that gave up while still queued, is no reason to stop
                // accepting.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // the listening socket was shut down
            }
            std::lock_guard lock(mutex);
            // The destructor has already gone through open_fds by now, so a connection added here
            // would not be shut down and joining its thread could hang.
            if (stopping) {
                ::close(fd);
                return;
            }
            ++connections;
            open_fds.insert(fd);
            // Heads and bodies go out in separate writes; without this, delayed ACKs cost 40 ms each.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Started with the mutex held, so the thread is in the list before it can reach its
            // own cleanup. `this` stays valid because the destructor joins it.
            connection_threads.emplace_back([this, fd] {
                serve_connection(fd);
                // Erasing and closing under one lock keeps the destructor from shutting down a
                // descriptor number that has been reused.
                std::lock_guard inner(mutex);
                open_fds.erase(fd);
                ::close(fd);
            });
        }
    }

    static bool send_all(int fd, std::string_view data) {
        while (!data.empty()) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client
            // that has gone into an error return; SIGPIPE would end the test process.
            const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads more bytes into `buffer`; false at the end of the stream or on an error.
    static bool read_more(int fd, std::string& buffer) {
        char chunk[16384];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            // Zero means that the peer closed its side or that the destructor shut the socket
            // down.
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
    }

    // Reads one request; nullopt when the connection ends first or the request is malformed.
    static std::optional<RecordedRequest> read_request(int fd, std::string& buffer) {
        // `buffer` lives as long as the connection and may already hold the next request, so it is
        // searched before anything is read.
        std::size_t head_end;
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!read_more(fd, buffer)) return std::nullopt;
        }
        RecordedRequest request;
        std::string_view head(buffer.data(), head_end);
        const std::size_t line_end = head.find("\r\n");
        std::string_view request_line = head.substr(0, line_end);
        // The target lies between the first and the last space: "GET /a HTTP/1.1" has them at 3
        // and 6, which gives the two characters from 4, "/a". A line with fewer than two spaces is
        // malformed.
        const std::size_t sp1 = request_line.find(' ');
        const std::size_t sp2 = request_line.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
        request.method = std::string(request_line.substr(0, sp1));
        request.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
        std::string_view path = request.target;
        if (path.starts_with("http://") || path.starts_with("https://")) {
            // The absolute form that a proxy receives: the path starts after the authority.
            const std::size_t slash = path.find('/', path.find("//") + 2);
            path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
        }
        // Routes match without the query: "/a?x=1" finds the route "/a", while `target` keeps the
        // full text.
        request.path = std::string(path.substr(0, path.find('?')));
        std::string_view rest =
            line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
        while (!rest.empty()) {
            const std::size_t end = rest.find("\r\n");
            const std::string_view line = rest.substr(0, end);
            const std::size_t colon = line.find(':');
            // A line without a colon is skipped, not treated as an error.
            if (colon != std::string_view::npos) {
                request.headers.emplace_back(std::string(line.substr(0, colon)),
                                             std::string(trim(line.substr(colon + 1))));
            }
            // The last header line has no line break of its own, because `head` stops before the
            // blank line.
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 2);
        }
        // `head` and the views cut from it point into the buffer and are invalid from here on;
        // what is needed was copied. The buffer now starts with the body.
        buffer.erase(0, head_end + 4);

        // Such a client may hold its body back until it sees this interim answer, so it must go
        // out before the body is read.
        if (auto expect = request.header("Expect"); expect && iequals(*expect, "100-continue")) {
            if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
        }
        // Chunked framing takes precedence over Content-Length. For "5\r\nhello\r\n0\r\n\r\n",
        // size_end is 1 and size 5, so 1+2+5+2 = 10 bytes are awaited, 5 are copied from offset 3,
        // and the 10 are dropped. The chunk of size 0 then ends the body.
        if (auto te = request.header("Transfer-Encoding"); te && iequals(*te, "chunked")) {
            for (;;) {
                std::size_t size_end;
                while ((size_end = buffer.find("\r\n")) == std::string::npos) {
                    if (!read_more(fd, buffer)) return std::nullopt;
                }
                std::size_t size = 0;
                const std::string size_text = buffer.substr(0, size_end);
                // The size is hexadecimal, and parsing stops at the first other character, so an
                // extension after ";" is ignored.
                auto [p, ec] =
                    std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
                if (ec != std::errc{}) return std::nullopt;
                while (buffer.size() < size_end + 2 + size + 2) {
                    if (!read_more(fd, buffer)) return std::nullopt;
                }
                request.body.append(buffer, size_end + 2, size);
                buffer.erase(0, size_end + 2 + size + 2);
                if (size == 0) break;
            }
        } else if (auto length = request.header("Content-Length")) {
            // An unreadable length ends the connection, since the start of the next request could
            // not be found. With neither header the body is empty.
            const auto n = parse_u64(*length);
            if (!n) return std::nullopt;
            while (buffer.size() < *n) {
                if (!read_more(fd, buffer)) return std::nullopt;
            }
            request.body = buffer.substr(0, *n);
            // Bytes beyond the body belong to the next request and stay in the buffer.
            buffer.erase(0, *n);
        }
        return request;
    }

    // The answer for one request from its route, before any behaviour applies.
    TestResponse answer(const RecordedRequest& request, const Route* route, const Behavior& behavior) {
        if (route == nullptr) return TestResponse{404, "not found", {{"Content-Type", "text/plain"}}};
        if (const auto* fixed = std::get_if<TestResponse>(route)) return *fixed;
        // Runs on the connection's thread without the mutex, so a handler may call the server's
        // own methods, and may run for several connections at once.
        if (const auto* handler = std::get_if<Handler>(route)) return (*handler)(request);
        const auto& served = std::get<ServedBytes>(*route);
        const std::uint64_t size = served.bytes.size();
        HeaderList headers{{"Content-Type", served.content_type}, {"Accept-Ranges", "bytes"}};
        const auto range = request.header("Range");
        if (!range || behavior.ignore_range || !range->starts_with("bytes=")) {
            return TestResponse{200, served.bytes, headers};
        }
        // Skips "bytes=". For "bytes=2-5" on 10 bytes, first is 2 and last 5: the answer is 206
        // with 4 bytes and "bytes 2-5/10".
        const std::string_view range_set = std::string_view(*range).substr(6);
        const std::size_t dash = range_set.find('-');
        const auto first =
            dash == std::string_view::npos ? std::nullopt : parse_u64(range_set.substr(0, dash));
        // A suffix range such as "-5" has no first number and ends here, with the whole content.
        if (!first) return TestResponse{200, served.bytes, headers};  // not a form we know: ignored
        // The default for an open range: "2-" on 10 bytes runs to byte 9.
        std::optional<std::uint64_t> last = size == 0 ? std::nullopt : std::optional<std::uint64_t>(size - 1);
        if (dash + 1 < range_set.size()) {
            const auto asked = parse_u64(range_set.substr(dash + 1));
            // A list such as "0-1,4-5" fails here too, because "1,4-5" is not a number.
            if (!asked || *asked < *first) return TestResponse{200, served.bytes, headers};
            // An end past the content is cut back: "2-50" on 10 bytes also ends at 9.
            last = std::min<std::uint64_t>(*asked, size == 0 ? 0 : size - 1);
        }
        if (*first >= size || !last) {
            headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
            return TestResponse{416, "", headers};
        }
        headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", *first, *last, size));
        return TestResponse{206, served.bytes.substr(*first, *last - *first + 1), headers};
    }

    // Returning ends the connection; the thread that called this closes the socket.
    void serve_connection(int fd) {
        std::string buffer;
        for (;;) {
            std::optional<RecordedRequest> request = read_request(fd, buffer);
            if (!request) return;
            std::optional<Route> route;
            Behavior behavior;
            {
                // The route and behaviour are copied, so the test may replace them while this
                // answer is under way. The request is recorded before the answer, so a client that
                // has its answer will find it in requests().
                std::lock_guard lock(mutex);
                if (stopping) return;
                requests.push_back(*request);
                if (auto it = routes.find(request->path); it != routes.end()) route = it->second;
                if (auto it = behaviors.find(request->path); it != behaviors.end()) behavior = it->second;
            }
            const TestResponse response = answer(*request, route ? &*route : nullptr, behavior);
            // The answer is already computed here, so a handler runs before the delay, not after
            // it.
            if (behavior.head_delay.count() > 0 && !pause(behavior.head_delay)) return;

            std::string head = fmt::format(
                "HTTP/1.1 {} {}\r\n", response.status,
                core::reason_phrase(response.status) ? core::reason_phrase(response.status) : "Other");
            for (const auto& [name, value] : response.headers) head += fmt::format("{}: {}\r\n", name, value);
            // Without a length only the end of the connection marks the end of the body, and after
            // a cut body the connection cannot carry another answer.
            const bool closes = behavior.omit_content_length || behavior.drop_after_bytes.has_value();
            // A length set by the route itself goes out unchanged. Otherwise it is the size of the
            // full body, also for HEAD and for a body that is cut short below.
            if (!behavior.omit_content_length && !find_header(response.headers, "Content-Length")) {
                head += fmt::format("Content-Length: {}\r\n", response.body.size());
            }
            if (closes) head += "Connection: close\r\n";
            head += "\r\n";
            if (!send_all(fd, head)) return;

            std::string_view body =
                request->method == "HEAD" ? std::string_view{} : std::string_view(response.body);
            // With a limit of 40 on a 100-byte body, the head promises 100 but 40 go out before
            // the close. A limit at or above the size sends everything and still closes.
            if (behavior.drop_after_bytes && *behavior.drop_after_bytes < body.size()) {
                body = body.substr(0, *behavior.drop_after_bytes);
            }
            // Measured on the body after the cut, so a stall point beyond it has no effect. Zero
            // stalls right after the head.
            if (behavior.stall_after_bytes && *behavior.stall_after_bytes <= body.size()) {
                if (!send_all(fd, body.substr(0, *behavior.stall_after_bytes))) return;
                body.remove_prefix(*behavior.stall_after_bytes);
                if (!pause(behavior.stall_for)) return;
            }
            if (!send_all(fd, body)) return;
            if (closes) {
                ::shutdown(fd, SHUT_RDWR);
                return;
            }
            if (auto connection = request->header("Connection"); connection && iequals(*connection, "close"))
                return;
        }
    }
};

// Once listen has succeeded the kernel queues connections, so a test may connect as soon as the
// constructor returns, even if the accept thread has not run yet.
TestHttpServer::TestHttpServer() : m_impl(std::make_shared<Impl>()) {
    Impl& impl = *m_impl;
    impl.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl.listen_fd < 0) die("test server socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // a free port
    if (::bind(impl.listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        die("test server bind");
    if (::listen(impl.listen_fd, 512) != 0) die("test server listen");
    socklen_t length = sizeof address;
    if (::getsockname(impl.listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        die("test server getsockname");
    impl.port = ntohs(address.sin_port);
    // The reference outlives the constructor because Impl is on the heap and the destructor joins
    // the thread.
    impl.accept_thread = std::thread([&impl] { impl.accept_loop(); });
}

// The order matters: set the flag, wake whatever blocks, join the accept thread, then join the
// connection threads. A handler that does not return holds this up.
TestHttpServer::~TestHttpServer() {
    Impl& impl = *m_impl;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(impl.mutex);
        impl.stopping = true;
        // Shutdown wakes a blocked recv or send but leaves the descriptor open; its own thread
        // closes it.
        for (int fd : impl.open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    impl.stop_cv.notify_all();
    ::shutdown(impl.listen_fd, SHUT_RDWR);
    // After this no new connection thread can be added, so the list taken next is complete.
    impl.accept_thread.join();
    {
        std::lock_guard lock(impl.mutex);
        // The threads are joined without the mutex, because each needs it to remove its socket.
        threads.swap(impl.connection_threads);
    }
    for (auto& thread : threads) thread.join();
    ::close(impl.listen_fd);
}

std::uint16_t TestHttpServer::port() const { return m_impl->port; }
std::string TestHttpServer::base_url() const { return fmt::format("http://127.0.0.1:{}", m_impl->port); }
std::string TestHttpServer::url(std::string_view path) const { return base_url() + std::string(path); }

// A path has one route: a later serve, respond, redirect or handle for it replaces the earlier
// one.
void TestHttpServer::serve(std::string path, std::string bytes, std::string content_type) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes.insert_or_assign(std::move(path), ServedBytes{std::move(bytes), std::move(content_type)});
}

void TestHttpServer::respond(std::string path, TestResponse response) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes.insert_or_assign(std::move(path), std::move(response));
}

void TestHttpServer::redirect(std::string path, std::string location, int status) {
    respond(std::move(path), TestResponse{status, "", {{"Location", std::move(location)}}});
}

void TestHttpServer::handle(std::string path, std::function<TestResponse(const RecordedRequest&)> handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes.insert_or_assign(std::move(path), Handler(std::move(handler)));
}

// Takes effect from the next request. It is independent of the route, so it also shapes the 404 of
// a path without one.
void TestHttpServer::set_behavior(std::string path, Behavior behavior) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->behaviors.insert_or_assign(std::move(path), behavior);
}

void TestHttpServer::clear_behavior(const std::string& path) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->behaviors.erase(path);
}

// A copy, so the caller can look through it while more requests arrive.
std::vector<RecordedRequest> TestHttpServer::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

std::size_t TestHttpServer::request_count() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests.size();
}

// Leaves connection_count() as it is.
void TestHttpServer::clear_requests() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->requests.clear();
}

std::size_t TestHttpServer::connection_count() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->connections;
}

}  // namespace brellwyn::test
