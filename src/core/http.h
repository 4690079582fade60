#pragma once
// The HTTP client on libcurl: GET, POST, DELETE with custom headers and a body, one deadline for
// the whole request (head and body), redirects followed up to 10, the proxy from the environment
// unless the client is built with ProxyUse::Never, the system's TLS, one connection pool shared by
// concurrent requests of a client.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brellwyn::core {

// The client's one-line description of a failed request or body read. A failure of the request
// ends with " for url (" + full URL + ")":
//   "error sending request for url (http://127.0.0.1:9/x)"   refused, reset, unresolvable, TLS
//   "operation timed out for url (...)"                      the deadline passed before the head
//   "error building request for url (...)"                   not an http(s) URL, an unsafe header
//   "error following redirect for url (...)"                 more than max_redirects, bad Location
// A failure while the body streams in has no url suffix: "error decoding response body" (the
// connection broke or the body was cut short), "operation timed out" (the deadline passed) or
// "response body longer than {max} bytes" (a read's size limit).
struct HttpFailure {
    enum class Stage { Request, Body };
    Stage stage = Stage::Request;
    std::string text;
    std::string detail;  // the transport's own words, for diagnostics; not part of the display text
    [[nodiscard]] const std::string& display() const { return text; }
};

enum class ProxyUse { FromEnvironment, Never };
enum class HttpMethod { Get, Post, Delete };

struct HttpClientOptions {
    std::optional<std::chrono::milliseconds> request_timeout;  // whole request, body included
    ProxyUse proxy = ProxyUse::FromEnvironment;
    int max_redirects = 10;
    std::string user_agent;
};

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;  // sent as is; set Content-Type in headers
    // Headers dropped when a redirect leaves the request's origin (scheme, host, port).
    // A header name or value holding CR, LF or NUL is refused before anything is sent.
    std::vector<std::string> origin_bound_headers;
};

// The reply once its head has arrived; the body is read by exactly one of the read calls.
class HttpResponse {
public:
    ~HttpResponse();
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;

    [[nodiscard]] int status() const;
    [[nodiscard]] std::optional<std::uint64_t> content_length() const;             // declared length
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;  // case-insensitive
    [[nodiscard]] const std::string& final_url() const;

    // All response headers of the final response, in order.
    [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& headers() const;

    // Whole body as bytes. A second read of the same body fails. With `max_bytes`, a body longer
    // than that fails as soon as its declared length or the bytes received show it, without
    // reading on: "response body longer than {max_bytes} bytes".
    [[nodiscard]] std::expected<std::string, HttpFailure> read_bytes(
        std::optional<std::uint64_t> max_bytes = std::nullopt);
    // Whole body as text decoded by the Content-Type charset (UTF-8 when none or unknown; a BOM
    // decides); invalid sequences become U+FFFD. Decoded as the bytes arrive, so the work falls
    // within the request's deadline. `max_bytes` counts the body's bytes, as for read_bytes.
    [[nodiscard]] std::expected<std::string, HttpFailure> read_text(
        std::optional<std::uint64_t> max_bytes = std::nullopt);
    // Body chunk by chunk. The callback returns an error text to stop; that text comes back as
    // ChunkError::Caller, never as an HTTP failure.
    struct ChunkError {
        enum class Kind { Http, Caller };
        Kind kind;
        HttpFailure http;          // when Http
        std::string caller_error;  // when Caller
    };
    [[nodiscard]] std::expected<void, ChunkError> read_chunks(
        const std::function<std::expected<void, std::string>(std::string_view chunk)>& on_chunk);

private:
    friend class HttpClient;
    struct Impl;
    explicit HttpResponse(std::unique_ptr<Impl> impl);
    std::expected<void, HttpFailure> read_limited(std::optional<std::uint64_t> max_bytes,
                                                  const std::function<void(std::string_view chunk)>& take);
    std::unique_ptr<Impl> m_impl;
};

// Thread ownership: an HttpClient is shared by any number of threads; each send runs on the
// calling thread and blocks it until the head arrives (a task on the AsyncRuntime).
class HttpClient {
public:
    [[nodiscard]] static std::expected<std::shared_ptr<HttpClient>, std::string> create(
        HttpClientOptions options);
    // Opens the HTTP library now, on this thread, where the first create would: for a caller that
    // waits on something else meanwhile.
    [[nodiscard]] static std::expected<void, std::string> prepare();
    ~HttpClient();

    // Sends and waits for the response head (redirects followed). The deadline covers the head and
    // the later body read together.
    [[nodiscard]] std::expected<HttpResponse, HttpFailure> send(HttpRequest request);

    [[nodiscard]] const HttpClientOptions& options() const;

private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// "404 Not Found", "500 Internal Server Error"; a code without a phrase gives "NNN <unknown status code>".
[[nodiscard]] std::string status_text(int status);
// The phrase alone, or nullptr.
[[nodiscard]] const char* reason_phrase(int status);

}  // namespace brellwyn::core
