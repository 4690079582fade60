#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests, on plain sockets so that stalls, drops and
// delays are exact.
//
// #include "support/test_http_server.h"
//     brellwyn::test::TestHttpServer server;              // listens on a free port at once
//     server.serve("/pack.zip", bytes);                    // 200, or 206/416 for a Range request
//     server.respond("/ipc/wizard/state", {.status = 500, .body = "boom"});
//     server.redirect("/old", "/new");                     // 302 with Location
//     server.set_behavior("/pack.zip", {.drop_after_bytes = 1000});
//     server.handle("/echo", [](const RecordedRequest& r) { return TestResponse{.body = r.body}; });
//     std::string url = server.url("/pack.zip");           // "http://127.0.0.1:<port>/pack.zip"
//     auto seen = server.requests();                       // every request, in arrival order
//
// Routes match the request path without its query. A path with no route gets 404 "not found".
// A route set again replaces the earlier one; behaviours stay until changed or cleared.
// Connections are kept alive between requests unless a behaviour drops them.
// Thread ownership: every method may be called from any thread while the server runs; the
// server's own threads (one accepting, one per connection) end in the destructor, which also
// cuts short any delay or stall in progress.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brellwyn::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string target;  // path and query, as sent
    std::string path;    // without the query (and, in a proxy's absolute form, without scheme and authority)
    HeaderList headers;  // in the order sent, names as sent
    std::string body;
    // The first header of that name (case-insensitive), if any.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// A fixed answer. Content-Length is added from the body unless the headers hold one, or the
// behaviour omits it.
struct TestResponse {
    int status = 200;
    std::string body;
    HeaderList headers;
};

// How the server misbehaves on a path. Byte counts refer to the body as sent on the wire.
struct Behavior {
    std::chrono::milliseconds head_delay{0};         // wait this long before sending the head
    std::optional<std::uint64_t> stall_after_bytes;  // after this many body bytes, pause...
    std::chrono::milliseconds stall_for{0};          // ...for this long, then send the rest
    std::optional<std::uint64_t> drop_after_bytes;   // close the connection after this many body bytes
    bool ignore_range = false;                       // answer Range requests with 200 and the whole body
    bool omit_content_length = false;                // no Content-Length; the body ends with the close
};

class TestHttpServer {
public:
    TestHttpServer();  // binds 127.0.0.1 on a free port and starts accepting; aborts on failure
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    [[nodiscard]] std::uint16_t port() const;
    // "http://127.0.0.1:<port>", no trailing slash.
    [[nodiscard]] std::string base_url() const;
    // base_url() + path; path begins with "/".
    [[nodiscard]] std::string url(std::string_view path) const;

    // Serves `bytes` at `path` and honours a Range header of the forms "bytes=N-" and "bytes=N-M":
    // 206 with Content-Range and the slice's Content-Length, or 416 with "Content-Range: bytes */size"
    // when N is at or past the end.
    void serve(std::string path, std::string bytes, std::string content_type = "application/octet-stream");
    // Answers every request at `path` with `response` (any status, any body, any headers).
    void respond(std::string path, TestResponse response);
    // Answers with `status` (a 3xx) and the Location header `location` (absolute or relative).
    void redirect(std::string path, std::string location, int status = 302);
    // Answers through a function, called on the connection's thread.
    void handle(std::string path, std::function<TestResponse(const RecordedRequest&)> handler);
    void set_behavior(std::string path, Behavior behavior);
    void clear_behavior(const std::string& path);

    // Every request received so far, in arrival order (recorded before the answer is sent).
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::size_t request_count() const;
    void clear_requests();
    // Number of TCP connections accepted so far.
    [[nodiscard]] std::size_t connection_count() const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

}  // namespace brellwyn::test
