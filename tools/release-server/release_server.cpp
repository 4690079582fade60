// The local release server for development and tests: serves the files of one folder over plain
// HTTP/1.1 on 127.0.0.1, with GET and HEAD, single byte ranges ("bytes=N-" and "bytes=N-M", 206 or
// 416), and keep-alive. Paths that climb out of the folder, and anything but regular files, get 404.
//
// Usage: brellwyn-release-server --root DIR --port PORT [--quiet]
// Prints "listening on http://127.0.0.1:PORT" once it accepts connections. PORT 0 picks a free one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool send_file_range(int socket, int file, std::uint64_t offset, std::uint64_t length) {
    auto position = static_cast<off_t>(offset);
    while (length > 0) {
        const ssize_t sent = ::sendfile(socket, file, &position, std::min<std::uint64_t>(length, 1U << 30));
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        length -= static_cast<std::uint64_t>(sent);
    }
    return true;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The file under the root that a request path names, or none.
std::optional<fs::path> resolve(const fs::path& root, std::string_view target) {
    target = target.substr(0, target.find_first_of("?#"));
    std::string decoded;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 2 < target.size() && hex_digit(target[i + 1]) >= 0 &&
            hex_digit(target[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_digit(target[i + 1]) * 16 + hex_digit(target[i + 2]));
            i += 2;
        } else {
            decoded += target[i];
        }
    }
    if (decoded.empty() || decoded.front() != '/' || decoded.find('\0') != std::string::npos ||
        decoded.find('\\') != std::string::npos) {
        return std::nullopt;
    }
    fs::path relative;
    std::size_t start = 1;
    while (start <= decoded.size()) {
        const std::size_t end = std::min(decoded.find('/', start), decoded.size());
        const std::string_view part = std::string_view(decoded).substr(start, end - start);
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.empty() && part != ".") {
            relative /= std::string(part);
        }
        start = end + 1;
    }
    std::error_code error;
    const fs::path full = fs::canonical(root / relative, error);
    if (error) {
        return std::nullopt;
    }
    const auto [root_end, full_it] = std::mismatch(root.begin(), root.end(), full.begin(), full.end());
    if (root_end != root.end() || !fs::is_regular_file(full, error)) {
        return std::nullopt;
    }
    return full;
}

void serve_connection(int client, const Settings& settings) {
    std::string buffer;
    for (;;) {
        std::size_t head_end;
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > 65'536) {
                ::close(client);
                return;
            }
            char chunk[8192];
            const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                ::close(client);
                return;
            }
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
        const std::string head = buffer.substr(0, head_end);
        buffer.erase(0, head_end + 4);

        const std::size_t line_end = head.find("\r\n");
        const std::string request_line = head.substr(0, line_end);
        const std::size_t sp1 = request_line.find(' ');
        const std::size_t sp2 = request_line.find(' ', sp1 + 1);
        const std::string method = request_line.substr(0, sp1);
        const std::string target =
            sp1 == std::string::npos ? "" : request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::optional<std::string> range;
        bool close_after = false;
        std::uint64_t request_body = 0;
        std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
        while (at < head.size()) {
            std::size_t next = head.find("\r\n", at);
            if (next == std::string::npos) {
                next = head.size();
            }
            const std::string line = head.substr(at, next - at);
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                const std::string name = lower(line.substr(0, colon));
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(" \t"));
                if (name == "range") range = value;
                if (name == "connection" && lower(value) == "close") close_after = true;
                if (name == "content-length") request_body = parse_number(value).value_or(0);
            }
            at = next + 2;
        }
        // A request body is not expected; drop it so the next request reads cleanly.
        while (buffer.size() < request_body) {
            char chunk[8192];
            const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
            if (got <= 0) {
                ::close(client);
                return;
            }
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
        buffer.erase(0, request_body);

        auto respond = [&](int status, std::string_view reason, const std::vector<std::string>& headers,
                           std::string_view body) {
            std::string out =
                fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\n", status, reason, body.size());
            for (const auto& header : headers) out += header + "\r\n";
            out += "\r\n";
            if (method != "HEAD") out += body;
            return send_all(client, out);
        };

        bool ok = true;
        const auto file =
            (method == "GET" || method == "HEAD") ? resolve(settings.root, target) : std::nullopt;
        if (method != "GET" && method != "HEAD") {
            ok = respond(405, "Method Not Allowed", {"Allow: GET, HEAD"}, "method not allowed\n");
        } else if (!file) {
            ok = respond(404, "Not Found", {"Content-Type: text/plain"}, "not found\n");
        } else {
            const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
            struct stat info{};
            if (fd < 0 || ::fstat(fd, &info) != 0) {
                ok = respond(404, "Not Found", {"Content-Type: text/plain"}, "not found\n");
            } else {
                const auto size = static_cast<std::uint64_t>(info.st_size);
                std::uint64_t from = 0;
                std::uint64_t to = size == 0 ? 0 : size - 1;
                int status = 200;
                bool satisfiable = true;
                if (range && range->starts_with("bytes=") && range->find(',') == std::string::npos) {
                    const std::string spec = range->substr(6);
                    const std::size_t dash = spec.find('-');
                    const auto first =
                        dash == std::string::npos ? std::nullopt : parse_number(spec.substr(0, dash));
                    const std::string last_text = dash == std::string::npos ? "" : spec.substr(dash + 1);
                    if (first) {
                        status = 206;
                        from = *first;
                        if (!last_text.empty()) {
                            to = std::min(parse_number(last_text).value_or(size - 1), size - 1);
                        }
                        satisfiable = from < size && from <= to;
                    }
                }
                const std::string type = file->extension() == ".json"      ? "application/json"
                                         : file->extension() == ".zip"     ? "application/zip"
                                         : file->extension() == ".minisig" ? "text/plain; charset=utf-8"
                                                                           : "application/octet-stream";
                if (!satisfiable) {
                    ok = respond(416, "Range Not Satisfiable",
                                 {fmt::format("Content-Range: bytes */{}", size)}, "");
                } else {
                    const std::uint64_t length = size == 0 ? 0 : to - from + 1;
                    std::string out = fmt::format(
                        "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nAccept-Ranges: bytes\r\nContent-Length: "
                        "{}\r\n",
                        status, status == 206 ? "Partial Content" : "OK", type, length);
                    if (status == 206)
                        out += fmt::format("Content-Range: bytes {}-{}/{}\r\n", from, to, size);
                    out += "\r\n";
                    ok = send_all(client, out) &&
                         (method == "HEAD" || send_file_range(client, fd, from, length));
                }
                if (!settings.quiet) {
                    std::fprintf(stderr, "%s %s %d\n", method.c_str(), target.c_str(),
                                 satisfiable ? status : 416);
                }
            }
            if (fd >= 0) ::close(fd);
        }
        if (!ok || close_after) {
            ::close(client);
            return;
        }
    }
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

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::fputs(k_usage.data(), stdout);
            return 0;
        }
    }
    auto settings = parse_arguments(argc, argv);
    if (!settings) {
        std::fputs(k_usage.data(), stderr);
        return 2;
    }
    std::error_code error;
    settings->root = fs::canonical(settings->root, error);
    if (error || !fs::is_directory(settings->root)) {
        std::fprintf(stderr, "release-server: not a folder: %s\n", settings->root.c_str());
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(settings->port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0) {
        std::fprintf(stderr, "release-server: cannot listen on 127.0.0.1:%d: %s\n", settings->port,
                     std::strerror(errno));
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("listening on http://127.0.0.1:%d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                continue;
            }
            std::fprintf(stderr, "release-server: accept failed: %s\n", std::strerror(errno));
            return 1;
        }
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        std::thread(serve_connection, client, *settings).detach();
    }
}
