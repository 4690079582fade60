// The local release server for development and tests: serves the files of one folder over plain
// HTTP/1.1 on 127.0.0.1 (cpp-httplib), with GET and HEAD and one byte range per request ("bytes=N-",
// "bytes=N-M", "bytes=-N": 206, or 416 when it starts past the end). Paths that climb out of the
// folder, and anything but regular files, get 404.
//
// Usage: brellwyn-release-server --root DIR --port PORT [--quiet]
// Prints "listening on http://127.0.0.1:PORT" once it accepts connections. PORT 0 picks a free one.
#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

struct Settings {
    fs::path root;
    int port = -1;
    bool quiet = false;
};

constexpr std::string_view k_usage =
    "usage: brellwyn-release-server --root DIR --port PORT [--quiet]\n"
    "Serves the files under DIR on http://127.0.0.1:PORT (GET and HEAD, byte ranges).\n"
    "PORT 0 picks a free port; the line \"listening on <url>\" tells which.\n";

std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// The regular file under the root that a decoded request path names, or none.
std::optional<fs::path> resolve(const fs::path& root, std::string_view path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos ||
        path.find('\\') != std::string_view::npos) {
        return std::nullopt;
    }
    fs::path relative;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.empty() && part != ".") {
            relative /= std::string(part);
        }
        start = end + 1;
    }
    // A symbolic link inside the folder may not lead out of it either.
    std::error_code error;
    fs::path full = fs::canonical(root / relative, error);
    if (error) {
        return std::nullopt;
    }
    const auto [root_end, full_it] = std::mismatch(root.begin(), root.end(), full.begin(), full.end());
    if (root_end != root.end() || !fs::is_regular_file(full, error)) {
        return std::nullopt;
    }
    return full;
}

std::string content_type(const fs::path& file) {
    const auto extension = file.extension();
    if (extension == ".json") return "application/json";
    if (extension == ".zip") return "application/zip";
    if (extension == ".minisig") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

struct Fd {
    int fd;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

void serve_file(const Settings& settings, const httplib::Request& request, httplib::Response& response) {
    const auto file = resolve(settings.root, request.path);
    const auto fd = file ? std::make_shared<Fd>(::open(file->c_str(), O_RDONLY | O_CLOEXEC)) : nullptr;
    struct stat info{};
    if (!file || fd->fd < 0 || ::fstat(fd->fd, &info) != 0) {
        response.status = 404;
        response.set_content("not found\n", "text/plain");
        return;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // httplib sends the ranges it parsed as they are; settle them against the size here. Only one
    // range is served; a request for several gets the whole file. httplib 0.11 hands the handler a
    // const request and applies these ranges after it returns, with no other way to change them;
    // the request is httplib's own non-const object, so writing through the cast is defined.
    auto& ranges = const_cast<httplib::Ranges&>(request.ranges);
    if (ranges.size() > 1) {
        ranges.clear();
    }
    if (ranges.size() == 1) {
        auto& [first, last] = ranges.front();
        const bool satisfiable =
            first < 0 ? last > 0 && size > 0
                      : static_cast<std::uint64_t>(first) < size && (last < 0 || last >= first);
        if (!satisfiable) {
            ranges.clear();
            response.status = 416;
            response.set_header("Content-Range", fmt::format("bytes */{}", size));
            return;
        }
        if (first >= 0 && (last < 0 || static_cast<std::uint64_t>(last) >= size)) {
            last = static_cast<ssize_t>(size - 1);
        }
    }
    response.set_header("Accept-Ranges", "bytes");
    response.set_content_provider(
        size, content_type(*file), [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::array<char, std::size_t{64} * 1024> buffer{};
            const ssize_t got =
                ::pread(fd->fd, buffer.data(), std::min(length, buffer.size()), static_cast<off_t>(offset));
            return got > 0 && sink.write(buffer.data(), static_cast<std::size_t>(got));
        });
}

std::optional<Settings> parse_arguments(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--root" || arg == "--port") && i + 1 < argc) {
            const std::string_view value = argv[++i];
            if (arg == "--root") {
                settings.root = value;
            } else if (auto port = parse_number(value); port && *port <= 65535) {
                settings.port = static_cast<int>(*port);
            } else {
                return std::nullopt;
            }
        } else if (arg == "--quiet") {
            settings.quiet = true;
        } else {
            return std::nullopt;
        }
    }
    if (settings.root.empty() || settings.port < 0) {
        return std::nullopt;
    }
    return settings;
}

// In place of httplib's default, which sets SO_REUSEPORT and so lets a second server bind the same
// port beside a running one. SO_REUSEADDR lets a restart bind a port whose last connections are
// still in TIME-WAIT. TCP_NODELAY, which accepted connections inherit from the listener: httplib
// writes an answer's head and body in separate sends, and Nagle would hold the body back until the
// client's delayed ACK of the head (about 40 ms) on every request of a kept-alive connection.
void set_socket_options(int sock) {
    const int yes = 1;
    (void)::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    (void)::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            (void)std::fwrite(k_usage.data(), 1, k_usage.size(), stdout);
            return 0;
        }
    }
    auto settings = parse_arguments(argc, argv);
    if (!settings) {
        (void)std::fwrite(k_usage.data(), 1, k_usage.size(), stderr);
        return 2;
    }
    std::error_code error;
    settings->root = fs::canonical(settings->root, error);
    if (error || !fs::is_directory(settings->root)) {
        (void)std::fprintf(stderr, "release-server: not a folder: %s\n", settings->root.c_str());
        return 2;
    }
    (void)std::signal(SIGPIPE, SIG_IGN);

    httplib::Server server;
    server.set_socket_options(set_socket_options);
    // Large packs to slow readers, and many requests on one connection.
    server.set_write_timeout(600);
    server.set_keep_alive_max_count(10'000);
    // GET handlers answer HEAD too, without the body.
    server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        serve_file(*settings, request, response);
    });
    const auto refuse = [](const httplib::Request&, httplib::Response& response) {
        response.status = 405;
        response.set_header("Allow", "GET, HEAD");
        response.set_content("method not allowed\n", "text/plain");
    };
    server.Post(".*", refuse);
    server.Put(".*", refuse);
    server.Patch(".*", refuse);
    server.Delete(".*", refuse);
    if (!settings->quiet) {
        server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
            (void)std::fprintf(stderr, "%s %s %d\n", request.method.c_str(), request.target.c_str(),
                               response.status);
        });
    }

    const int port = settings->port == 0
                         ? server.bind_to_any_port("127.0.0.1")
                         : (server.bind_to_port("127.0.0.1", settings->port) ? settings->port : -1);
    if (port <= 0) {
        (void)std::fprintf(stderr, "release-server: cannot listen on 127.0.0.1:%d\n", settings->port);
        return 1;
    }
    // The line the caller waits for; nothing to do here if standard output is gone.
    (void)std::printf("listening on http://127.0.0.1:%d\n", port);
    (void)std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
