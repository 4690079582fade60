// The HTTP client on libcurl; the only file that includes curl.
#include "core/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <mutex>

#include "core/build_settings.h"
#include "core/http_charset.h"
#include "core/text.h"
#include "os/shared_library.h"

namespace brellwyn::core {

namespace {

// libcurl is opened when the first client is made, not with the program: loading it and the TLS,
// LDAP and SSH libraries it needs took 10 ms of each start of the shell here, ahead of the window,
// and the first client is made on a worker while the kernel starts.
// clang-format off
#define BRELLWYN_CURL_CALLS(X) \
    X(global_init) X(easy_init) X(easy_cleanup) X(easy_reset) X(easy_setopt) X(easy_getinfo) \
    X(easy_pause) X(easy_strerror) X(free) X(multi_init) X(multi_cleanup) X(multi_add_handle) \
    X(multi_remove_handle) X(multi_perform) X(multi_poll) X(multi_info_read) X(share_init) \
    X(share_cleanup) X(share_setopt) X(slist_append) X(slist_free_all) X(url) X(url_cleanup) \
    X(url_get) X(url_set)
// clang-format on

struct CurlCalls {
// The argument names a member, which parentheses would not leave one.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define BRELLWYN_CURL_SLOT(name) decltype(&::curl_##name) name = nullptr;
    BRELLWYN_CURL_CALLS(BRELLWYN_CURL_SLOT)
#undef BRELLWYN_CURL_SLOT
};

// Opened and initialised once, by whichever thread asks first; never closed.
const std::expected<CurlCalls, std::string>& loaded_curl() {
    static const std::expected<CurlCalls, std::string> loaded =
        []() -> std::expected<CurlCalls, std::string> {
        auto library = os::open_shared_library(build::k_curl_library);
        if (!library) return std::unexpected(fmt::format("libcurl: {}", library.error()));
        CurlCalls calls;
        const char* missing = nullptr;
#define BRELLWYN_CURL_FIND(name)                                                                           \
    calls.name = reinterpret_cast<decltype(calls.name)>(os::find_library_symbol(*library, "curl_" #name)); \
    if (calls.name == nullptr && missing == nullptr) missing = "curl_" #name;
        BRELLWYN_CURL_CALLS(BRELLWYN_CURL_FIND)
#undef BRELLWYN_CURL_FIND
        if (missing != nullptr) return std::unexpected(fmt::format("libcurl: {} is missing", missing));
        if (const CURLcode code = calls.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
            return std::unexpected(fmt::format("libcurl init: {}", calls.easy_strerror(code)));
        }
        return calls;
    }();
    return loaded;
}

// Only reached through a client, which exists once the library is loaded.
const CurlCalls& curl() { return *loaded_curl(); }

using Clock = std::chrono::steady_clock;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Failure texts. A request failure names the URL; a body failure does not.
enum class FailureKind { Send, Timeout, Build, Redirect };

HttpFailure request_failure(FailureKind kind, const std::string& url, std::string detail = {}) {
    std::string_view what;
    switch (kind) {
        case FailureKind::Send:
            what = "error sending request";
            break;
        case FailureKind::Timeout:
            what = "operation timed out";
            break;
        case FailureKind::Build:
            what = "error building request";
            break;
        case FailureKind::Redirect:
            what = "error following redirect";
            break;
    }
    return HttpFailure{HttpFailure::Stage::Request, fmt::format("{} for url ({})", what, url),
                       std::move(detail)};
}

HttpFailure body_failure(CURLcode code, std::string detail) {
    const char* text =
        code == CURLE_OPERATION_TIMEDOUT ? "operation timed out" : "error decoding response body";
    return HttpFailure{HttpFailure::Stage::Body, text, std::move(detail)};
}

std::string curl_detail(CURLcode code, const char* error_buffer) {
    if (error_buffer != nullptr && error_buffer[0] != '\0') return error_buffer;
    return curl().easy_strerror(code);
}

bool header_text_is_safe(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool is_token(std::string_view name) {
    if (name.empty()) return false;
    return std::ranges::all_of(name, [](unsigned char c) {
        return std::isalnum(c) ||
               std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

// The parts of a URL that make its origin, and its resolution against a base.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

class CurlUrl {
public:
    CurlUrl() : m_url(curl().url()) {}
    ~CurlUrl() { curl().url_cleanup(m_url); }
    CurlUrl(const CurlUrl&) = delete;
    CurlUrl& operator=(const CurlUrl&) = delete;

    bool set(const std::string& url) {
        return m_url != nullptr && curl().url_set(m_url, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    }
    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* value = nullptr;
        if (curl().url_get(m_url, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
        std::string out(value);
        curl().free(value);
        return out;
    }

private:
    CURLU* m_url;
};

// Only http and https are fetched, also after a redirect.
std::optional<Origin> origin_of(const std::string& url) {
    CurlUrl parsed;
    if (!parsed.set(url)) return std::nullopt;
    auto scheme = parsed.get(CURLUPART_SCHEME);
    auto host = parsed.get(CURLUPART_HOST);
    auto port = parsed.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    const std::string s = ascii_lowercase(*scheme);
    if (s != "http" && s != "https") return std::nullopt;
    return Origin{s, ascii_lowercase(*host), *port};
}

std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    CurlUrl parsed;
    if (!parsed.set(base) || !parsed.set(location)) return std::nullopt;
    return parsed.get(CURLUPART_URL);
}

// DNS answers and TLS sessions shared by one client's transfers. Connections are not shared
// through it (libcurl does not support that across threads); they live in each engine's multi
// handle, and engines go back to the client's pool between requests.
struct CurlShare {
    CURLSH* handle = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<CurlShare*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<CurlShare*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
    }
    ~CurlShare() {
        if (handle != nullptr) curl().share_cleanup(handle);
    }
};

// One transfer engine: a multi handle, which holds the connection cache, with one easy handle.
struct Engine {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    ~Engine() {
        if (easy != nullptr) curl().easy_cleanup(easy);
        if (multi != nullptr) curl().multi_cleanup(multi);
    }
};

// Idle engines of one client. Shared with every response, so a response may outlive its client.
// Thread ownership: `idle` is guarded by `mutex`; an engine taken out belongs to one transfer.
struct EnginePool {
    CurlShare share;
    std::mutex mutex;
    std::vector<std::unique_ptr<Engine>> idle;
    static constexpr std::size_t k_max_idle = 32;

    ~EnginePool() { idle.clear(); }  // engines first, the share after them

    std::unique_ptr<Engine> take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                auto engine = std::move(idle.back());
                idle.pop_back();
                return engine;
            }
        }
        auto engine = std::make_unique<Engine>();
        engine->multi = curl().multi_init();
        engine->easy = curl().easy_init();
        if (engine->multi == nullptr || engine->easy == nullptr) return nullptr;
        return engine;
    }

    void give_back(std::unique_ptr<Engine> engine) {
        std::lock_guard lock(mutex);
        if (idle.size() < k_max_idle) idle.push_back(std::move(engine));
    }
};

}  // namespace

// One request on one engine: the head as it arrives, then the body bytes not yet handed out.
// Thread ownership: used by one thread at a time (the sender, then the body's reader).
struct Transfer {
    std::shared_ptr<EnginePool> pool;
    std::unique_ptr<Engine> engine;
    curl_slist* header_list = nullptr;
    std::string body;  // what is sent; libcurl reads it in place
    std::array<char, CURL_ERROR_SIZE> error_buffer{};

    HeaderList headers;
    int status = 0;
    bool attached = false;
    bool head_done = false;
    bool paused = false;          // see `pending`
    bool reader_stopped = false;  // see `reader`
    bool done = false;
    CURLcode result = CURLE_OK;
    // Body bytes received and not yet handed to the reader, at most k_gather of them. libcurl
    // passes its receive buffer on in blocks of 16 KiB; handing each to the reader would make a
    // file write (and the resume record's) per block, so they are gathered into this one buffer,
    // which keeps its capacity, and handed over when it is full and after each turn of libcurl.
    // Before a reader is there the transfer pauses once the buffer is full (libcurl keeps the rest
    // of what it received), so a fast sender cannot pile the body up in memory.
    static constexpr std::size_t k_gather = 256 << 10;
    std::string pending;
    // Set while the body is read; returns false to stop the transfer. What it throws is kept and
    // thrown again outside libcurl.
    const std::function<bool(std::string_view)>* reader = nullptr;
    std::exception_ptr reader_threw;

    ~Transfer() {
        if (attached) curl().multi_remove_handle(engine->multi, engine->easy);
        if (header_list != nullptr) curl().slist_free_all(header_list);
        // An unfinished transfer has its connection closed on removal; the engine stays usable.
        if (engine && pool) pool->give_back(std::move(engine));
    }

    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // A new response head (after 100 Continue, for instance) replaces the earlier one.
            self->headers.clear();
            self->head_done = false;
            const std::size_t sp = line.find(' ');
            // Three digits or nothing: a status line that is not a number leaves 0, which no
            // caller takes for a response.
            self->status = 0;
            if (sp != std::string_view::npos) {
                const std::string_view digits = line.substr(sp + 1, 3);
                std::from_chars(digits.data(), digits.data() + digits.size(), self->status);
            }
        } else if (line == "\r\n" || line == "\n") {
            if (self->status >= 200) self->head_done = true;
        } else {
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                const std::string_view value = trim_blanks_and_tabs(line.substr(colon + 1));
                self->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
            }
        }
        return size * count;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const std::string_view block(data, size * count);
        if (self->pending.size() + block.size() > k_gather && !self->pending.empty()) {
            if (self->reader == nullptr) {
                self->paused = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            if (!self->hand_over()) return CURL_WRITEFUNC_ERROR;
        }
        self->pending.append(block);
        return block.size();
    }

    // Gives what is gathered to the reader; false once the reader has stopped the transfer.
    bool hand_over() {
        if (reader == nullptr || reader_stopped) return !reader_stopped;
        if (pending.empty()) return true;
        try {
            if ((*reader)(pending)) {
                pending.clear();
                return true;
            }
        } catch (...) {
            reader_threw = std::current_exception();
        }
        reader_stopped = true;
        return false;
    }

    // Runs the transfer on the calling thread until `enough()` holds, the transfer ends or the
    // reader stops it; a reader gets what each turn received before the next wait.
    template <class F>
    void drive(F&& enough) {
        while (!done && !reader_stopped && !enough()) {
            int running = 0;
            if (curl().multi_perform(engine->multi, &running) != CURLM_OK) {
                done = true;
                result = CURLE_FAILED_INIT;
                break;
            }
            int queued = 0;
            while (CURLMsg* message = curl().multi_info_read(engine->multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    done = true;
                    result = message->data.result;
                }
            }
            if (!hand_over() || done || enough()) break;
            // libcurl shortens the wait to its own timers, the request's deadline among them.
            curl().multi_poll(engine->multi, nullptr, 0, 1000, nullptr);
        }
    }

    [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (equals_ascii_ignoring_case(key, name)) return value;
        }
        return std::nullopt;
    }
};

// HttpResponse ------------------------------------------------------------------------------------

struct HttpResponse::Impl {
    std::unique_ptr<Transfer> transfer;
    std::string final_url;
    std::optional<std::uint64_t> content_length;
    bool body_taken = false;
};

HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
HttpResponse::~HttpResponse() = default;
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;

int HttpResponse::status() const { return m_impl->transfer->status; }
std::optional<std::uint64_t> HttpResponse::content_length() const { return m_impl->content_length; }
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    return m_impl->transfer->header(name);
}
const std::vector<std::pair<std::string, std::string>>& HttpResponse::headers() const {
    return m_impl->transfer->headers;
}
const std::string& HttpResponse::final_url() const { return m_impl->final_url; }

std::expected<void, HttpResponse::ChunkError> HttpResponse::read_chunks(
    const std::function<std::expected<void, std::string>(std::string_view chunk)>& on_chunk) {
    auto http_error = [](HttpFailure failure) {
        return std::unexpected(ChunkError{ChunkError::Kind::Http, std::move(failure), {}});
    };
    if (m_impl->body_taken)
        return http_error(HttpFailure{HttpFailure::Stage::Body, "response body already read", {}});
    m_impl->body_taken = true;
    Transfer& t = *m_impl->transfer;
    std::string caller_error;
    const std::function<bool(std::string_view)> reader = [&](std::string_view chunk) {
        auto delivered = on_chunk(chunk);
        if (!delivered) caller_error = std::move(delivered.error());
        return delivered.has_value();
    };
    // What came with the head first, then what libcurl held back while paused, then the rest as
    // it arrives.
    t.reader = &reader;
    if (t.hand_over() && t.paused) {
        t.paused = false;
        if (const CURLcode resumed = curl().easy_pause(t.engine->easy, CURLPAUSE_CONT); resumed != CURLE_OK) {
            t.done = true;
            t.result = resumed;
        }
    }
    t.drive([] { return false; });
    t.hand_over();
    t.reader = nullptr;
    if (t.reader_threw) std::rethrow_exception(std::exchange(t.reader_threw, nullptr));
    if (t.reader_stopped)
        return std::unexpected(ChunkError{ChunkError::Kind::Caller, {}, std::move(caller_error)});
    if (t.result == CURLE_OK) return {};
    return http_error(body_failure(t.result, curl_detail(t.result, t.error_buffer.data())));
}

namespace {

HttpFailure body_too_long(std::uint64_t max_bytes) {
    return HttpFailure{
        HttpFailure::Stage::Body, fmt::format("response body longer than {} bytes", max_bytes), {}};
}

}  // namespace

// Reads the body through `take`, refusing it once it is known to exceed `max_bytes`: from the
// declared length before any byte is read, or from the count of bytes received.
std::expected<void, HttpFailure> HttpResponse::read_limited(
    std::optional<std::uint64_t> max_bytes, const std::function<void(std::string_view chunk)>& take) {
    const std::optional<std::uint64_t> declared = m_impl->content_length;
    if (max_bytes && !m_impl->body_taken && declared && *declared > *max_bytes) {
        m_impl->body_taken = true;  // dropped unread; the connection goes with the response
        return std::unexpected(body_too_long(*max_bytes));
    }
    std::uint64_t received = 0;
    auto read = read_chunks([&](std::string_view chunk) -> std::expected<void, std::string> {
        received += chunk.size();
        if (max_bytes && received > *max_bytes) {
            return std::unexpected(std::string("too long"));
        }
        take(chunk);
        return {};
    });
    if (read) {
        return {};
    }
    // Only the limit check above fails from the caller's side, so `max_bytes` is set here.
    if (read.error().kind == ChunkError::Kind::Caller && max_bytes) {
        return std::unexpected(body_too_long(*max_bytes));
    }
    return std::unexpected(std::move(read.error().http));
}

std::expected<std::string, HttpFailure> HttpResponse::read_bytes(std::optional<std::uint64_t> max_bytes) {
    std::string bytes;
    if (const std::optional<std::uint64_t> declared = m_impl->content_length) {
        const std::uint64_t expected = std::min<std::uint64_t>(*declared, 64u << 20);
        bytes.reserve(static_cast<std::size_t>(std::min(expected, max_bytes.value_or(expected))));
    }
    auto read = read_limited(max_bytes, [&](std::string_view chunk) { bytes.append(chunk); });
    if (!read) return std::unexpected(std::move(read.error()));
    return bytes;
}

std::expected<std::string, HttpFailure> HttpResponse::read_text(std::optional<std::uint64_t> max_bytes) {
    const auto content_type = header("Content-Type");
    BodyTextDecoder decoder(content_type ? std::optional<std::string_view>(*content_type) : std::nullopt);
    std::string text;
    auto read = read_limited(max_bytes, [&](std::string_view chunk) { decoder.feed(chunk, text); });
    if (!read) return std::unexpected(std::move(read.error()));
    decoder.finish(text);
    return text;
}

// HttpClient --------------------------------------------------------------------------------------

struct HttpClient::Impl {
    HttpClientOptions options;
    std::shared_ptr<EnginePool> pool;

    // Starts one hop of a request and runs it until its head has arrived.
    std::expected<std::unique_ptr<Transfer>, HttpFailure> start(const std::string& url, HttpMethod method,
                                                                const std::optional<std::string>& body,
                                                                const HeaderList& headers,
                                                                std::optional<Clock::time_point> deadline) {
        auto transfer = std::make_unique<Transfer>();
        transfer->pool = pool;
        transfer->engine = pool->take();
        if (!transfer->engine)
            return std::unexpected(request_failure(FailureKind::Send, url, "no curl handle"));
        CURL* easy = transfer->engine->easy;
        curl().easy_reset(easy);  // keeps the engine's connections, clears the last request's options

        bool has_content_type = false;
        for (const auto& [name, value] : headers) {
            // "Name;" is curl's way to send a header with an empty value.
            const std::string line =
                value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value);
            curl_slist* next = curl().slist_append(transfer->header_list, line.c_str());
            if (next == nullptr)
                return std::unexpected(request_failure(FailureKind::Build, url, "out of memory"));
            transfer->header_list = next;
            if (equals_ascii_ignoring_case(name, "Content-Type")) has_content_type = true;
        }
        // No "Expect: 100-continue" round trip, and no form Content-Type that the caller did not ask for.
        for (const char* line : {"Expect:", has_content_type || !body ? nullptr : "Content-Type:"}) {
            if (line == nullptr) continue;
            curl_slist* next = curl().slist_append(transfer->header_list, line);
            if (next == nullptr)
                return std::unexpected(request_failure(FailureKind::Build, url, "out of memory"));
            transfer->header_list = next;
        }

        curl().easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, to control the headers
        curl().easy_setopt(easy, CURLOPT_SHARE, pool->share.handle);
        curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer.data());
        curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl().easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
        curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl().easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
        curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // One receive call takes as much as the body gathers before it is handed on (the default
        // is 16 KiB): a long download makes a sixteenth of the receive calls and waits.
        curl().easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(Transfer::k_gather));
        curl().easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list);
        if (!options.user_agent.empty())
            curl().easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
        if (options.proxy == ProxyUse::Never) {
            // Without both, libcurl still takes http_proxy from the environment, even for 127.0.0.1.
            curl().easy_setopt(easy, CURLOPT_PROXY, "");
            curl().easy_setopt(easy, CURLOPT_NOPROXY, "*");
        }
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) return std::unexpected(request_failure(FailureKind::Timeout, url));
            curl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        }
        if (body) {
            transfer->body = *body;
            curl().easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->body.data());
            curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(transfer->body.size()));
        }
        switch (method) {
            case HttpMethod::Get:
                if (body) {
                    curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
                } else {
                    curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
                }
                break;
            case HttpMethod::Post:
                if (!body) {
                    curl().easy_setopt(easy, CURLOPT_POSTFIELDS, "");
                    curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
                }
                curl().easy_setopt(easy, CURLOPT_POST, 1L);
                break;
            case HttpMethod::Delete:
                curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
                break;
        }

        if (curl().multi_add_handle(transfer->engine->multi, easy) != CURLM_OK) {
            return std::unexpected(request_failure(FailureKind::Send, url, "curl_multi_add_handle failed"));
        }
        transfer->attached = true;
        transfer->drive([&] { return transfer->head_done; });
        if (!transfer->head_done) {
            const CURLcode code = transfer->result == CURLE_OK ? CURLE_GOT_NOTHING : transfer->result;
            std::string detail = curl_detail(code, transfer->error_buffer.data());
            switch (code) {
                case CURLE_OPERATION_TIMEDOUT:
                    return std::unexpected(request_failure(FailureKind::Timeout, url, std::move(detail)));
                case CURLE_URL_MALFORMAT:
                case CURLE_UNSUPPORTED_PROTOCOL:
                    return std::unexpected(request_failure(FailureKind::Build, url, std::move(detail)));
                default:
                    return std::unexpected(request_failure(FailureKind::Send, url, std::move(detail)));
            }
        }
        return transfer;
    }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
HttpClient::~HttpClient() = default;

const HttpClientOptions& HttpClient::options() const { return m_impl->options; }

std::expected<void, std::string> HttpClient::prepare() {
    if (const auto& loaded = loaded_curl(); !loaded) return std::unexpected(loaded.error());
    return {};
}

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(HttpClientOptions options) {
    if (auto prepared = prepare(); !prepared) return std::unexpected(std::move(prepared.error()));
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->pool = std::make_shared<EnginePool>();
    CurlShare& share = impl->pool->share;
    share.handle = curl().share_init();
    if (share.handle == nullptr) return std::unexpected(std::string("libcurl share init failed"));
    curl().share_setopt(share.handle, CURLSHOPT_LOCKFUNC, &CurlShare::lock);
    curl().share_setopt(share.handle, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock);
    curl().share_setopt(share.handle, CURLSHOPT_USERDATA, &share);
    curl().share_setopt(share.handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl().share_setopt(share.handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

std::expected<HttpResponse, HttpFailure> HttpClient::send(HttpRequest request) {
    std::optional<Clock::time_point> deadline;
    if (const auto timeout = m_impl->options.request_timeout) deadline = Clock::now() + *timeout;

    std::string url = std::move(request.url);
    HttpMethod method = request.method;
    std::optional<std::string> body = std::move(request.body);
    HeaderList headers = std::move(request.headers);
    for (const auto& [name, value] : headers) {
        // A CR or LF in a header would let the value write further headers of its own.
        if (!is_token(name) || !header_text_is_safe(value)) {
            return std::unexpected(request_failure(FailureKind::Build, url, "invalid header"));
        }
    }
    std::optional<Origin> origin = origin_of(url);
    if (!origin) return std::unexpected(request_failure(FailureKind::Build, url, "not an http or https URL"));

    for (int redirects = 0;; ++redirects) {
        auto transfer = m_impl->start(url, method, body, headers, deadline);
        if (!transfer) return std::unexpected(std::move(transfer.error()));
        const int status = (*transfer)->status;
        const auto location = (*transfer)->header("Location");
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect || !location) {
            auto impl = std::make_unique<HttpResponse::Impl>();
            curl_off_t length = -1;
            if (curl().easy_getinfo((*transfer)->engine->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                    CURLE_OK &&
                length >= 0) {
                impl->content_length = static_cast<std::uint64_t>(length);
            }
            impl->transfer = std::move(*transfer);
            impl->final_url = std::move(url);
            return HttpResponse(std::move(impl));
        }
        if (redirects >= m_impl->options.max_redirects) {
            return std::unexpected(request_failure(FailureKind::Redirect, url, "too many redirects"));
        }
        auto next = resolve_location(url, *location);
        std::optional<Origin> next_origin = next ? origin_of(*next) : std::nullopt;
        if (!next_origin)
            return std::unexpected(request_failure(FailureKind::Redirect, url, "unusable Location"));
        transfer->reset();  // the redirect's own body is not read

        if (status == 303 || ((status == 301 || status == 302) && method == HttpMethod::Post)) {
            // As browsers do: the next hop is a GET without the body and its description.
            method = HttpMethod::Get;
            body.reset();
            std::erase_if(headers, [](const auto& h) {
                return equals_ascii_ignoring_case(h.first, "Content-Type") ||
                       equals_ascii_ignoring_case(h.first, "Content-Length");
            });
        }
        if (*next_origin != *origin) {
            // Credentials meant for the first origin never reach another one, even if a later hop returns.
            std::erase_if(headers, [&](const auto& h) {
                return std::ranges::any_of(request.origin_bound_headers, [&](const std::string& bound) {
                    return equals_ascii_ignoring_case(bound, h.first);
                });
            });
        }
        origin = next_origin;
        url = std::move(*next);
    }
}

}  // namespace brellwyn::core
