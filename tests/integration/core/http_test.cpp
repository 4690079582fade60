// The HTTP client against real local servers.
#include "core/http.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <latch>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "core/http_charset.h"
#include "core/runtime.h"
#include "os/child_process.h"
#include "support/env.h"
#include "support/files.h"
#include "support/ports.h"
#include "support/test_http_server.h"

namespace brellwyn::core {
namespace {

using namespace std::chrono_literals;
using test::Behavior;
using test::RecordedRequest;
using test::TestHttpServer;
using test::TestResponse;

// Overrides whatever proxy choice the caller passed, so a test that wants the environment's proxy
// has to call HttpClient::create itself.
std::shared_ptr<HttpClient> make_client(HttpClientOptions options = {}) {
    options.proxy = ProxyUse::Never;  // a developer's proxy settings must not reach the local servers
    auto client = HttpClient::create(std::move(options));
    EXPECT_TRUE(client.has_value()) << client.error();
    return *client;
}

HttpRequest get(std::string url) { return HttpRequest{.url = std::move(url)}; }

// The values run 7, 138, 18, 149 and so on, and repeat after 251 bytes because 251 is prime. A
// lost, doubled or swapped block therefore shows in a comparison unless it shifts the bytes by a
// multiple of 251: a missing 4096-byte block shifts the pattern by 80. Zero bytes and bytes above
// 0x7F occur too.
std::string pattern_bytes(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
    return bytes;
}

// A local server with `size` bytes of the pattern at /pack.zip, and a client for it.
struct ServedPack {
    // The members are built in the order of their declaration before this body runs, so the server
    // is up and the pack filled when serve is called.
    explicit ServedPack(std::size_t size) : pack(pattern_bytes(size)) { server.serve("/pack.zip", pack); }

    // Returns once the head is there; the body is still to be read from the response, or left
    // unread.
    std::expected<HttpResponse, HttpFailure> fetch() { return client->send(get(server.url("/pack.zip"))); }

    // The client still works after what went before: the whole pack fetched again.
    void expect_fetched_whole() {
        auto again = fetch();
        ASSERT_TRUE(again.has_value()) << again.error().text;
        // Compared inside EXPECT_TRUE so that a failure doesn't print megabytes of binary data, as
        // EXPECT_EQ would.
        EXPECT_TRUE(again->read_bytes().value() == pack);
    }

    // Declared first and so destroyed last: the fixture lets go of its client while the server
    // still exists.
    TestHttpServer server;
    const std::string pack;
    std::shared_ptr<HttpClient> client = make_client();
};

// Tries a real connection on loopback, so a listening server sees one opened and closed at once. A
// connect that fails for whatever reason counts as closed.
bool port_is_closed(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        // Without a socket nothing is known about the port; saying "closed" would send the callers
        // on against a server that may not be there.
        ADD_FAILURE() << "socket: " << std::generic_category().message(errno);
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    ::close(fd);
    return refused;
}

// The handler sends back the method and body it saw, so each case is checked twice: in the reply
// the client read and in the request the server recorded.
TEST(HttpClient, MethodsHeadersAndBodiesReachTheServer) {
    TestHttpServer server;
    server.handle("/ipc/echo", [](const RecordedRequest& r) {
        return TestResponse{
            201, r.method + ":" + r.body, {{"Content-Type", "text/plain"}, {"X-Seen", "yes"}}};
    });
    struct Case {
        HttpMethod method;
        std::optional<std::string> body;
        test::HeaderList headers;
        std::string method_seen;
        // None means that the header must be absent. libcurl by itself labels a POST body as a
        // form, so the "raw" case fails if that default gets through.
        std::optional<std::string> content_type_seen;
    };
    const Case cases[] = {
        {HttpMethod::Get, std::nullopt, {{"X-Brellwyn-Token", "t0k"}}, "GET", std::nullopt},
        {HttpMethod::Post,
         R"({"a":1})",
         {{"X-Brellwyn-Token", "t0k"}, {"Content-Type", "application/json"}},
         "POST",
         "application/json"},
        {HttpMethod::Post,
         "raw",
         {{"X-Brellwyn-Token", ""}},
         "POST",
         std::nullopt},  // empty token still sent
        {HttpMethod::Delete, std::nullopt, {{"X-Brellwyn-Token", "t0k"}}, "DELETE", std::nullopt},
    };
    auto client = make_client();
    for (const Case& c : cases) {
        // Leaves just this case's request in the record, which the count of one and seen[0] depend
        // on.
        server.clear_requests();
        auto response =
            client->send(HttpRequest{c.method, server.url("/ipc/echo?x=1"), c.headers, c.body, {}});
        ASSERT_TRUE(response.has_value()) << response.error().text;
        EXPECT_EQ(response->status(), 201);
        // The server sent X-Seen: response headers are found whatever the case of their letters.
        EXPECT_EQ(response->header("x-seen"), "yes");
        // For the JSON case this is 4 for "POST", 1 for the colon and 7 for the body, so 12.
        EXPECT_EQ(response->content_length(), c.method_seen.size() + 1 + c.body.value_or("").size());
        EXPECT_EQ(response->read_text().value(), c.method_seen + ":" + c.body.value_or(""));
        const auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, c.method_seen);
        EXPECT_EQ(seen[0].target, "/ipc/echo?x=1");
        EXPECT_EQ(seen[0].body, c.body.value_or(""));
        // The token has to stay the first header of each case, as it is looked up here by
        // position.
        EXPECT_EQ(seen[0].header("X-Brellwyn-Token"), c.headers[0].second);
        EXPECT_EQ(seen[0].header("Content-Type"), c.content_type_seen);
        // libcurl can add "Expect: 100-continue" to a request with a body and then hold the body
        // back for an interim reply.
        EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
    }
}

// Covers what a resumed download needs: the rest of a file from an offset, the answer when nothing
// is left, and a server that doesn't do ranges.
TEST(HttpClient, RangeRequestsAndDeclaredLength) {
    ServedPack served(100000);
    const std::string& pack = served.pack;
    struct Case {
        std::optional<std::string> range;
        int status;
        std::string body;
        std::optional<std::string> content_range;
    };
    // Offsets run from 0 to 99999 and both ends of a range are included: "bytes=0-9" is 10 bytes
    // and "bytes=40000-" is 60000. An offset of 100000 is one past the last byte, which gives 416
    // and an empty body.
    const Case cases[] = {
        {std::nullopt, 200, pack, std::nullopt},
        {"bytes=40000-", 206, pack.substr(40000), "bytes 40000-99999/100000"},
        {"bytes=0-9", 206, pack.substr(0, 10), "bytes 0-9/100000"},
        {"bytes=100000-", 416, "", "bytes */100000"},
    };
    for (const Case& c : cases) {
        HttpRequest request = get(served.server.url("/pack.zip"));
        if (c.range) request.headers.emplace_back("Range", *c.range);
        auto response = served.client->send(std::move(request));
        ASSERT_TRUE(response.has_value()) << response.error().text;
        EXPECT_EQ(response->status(), c.status);
        // The length is that of the part sent, 60000 for the second case; the full size appears
        // just in Content-Range.
        EXPECT_EQ(response->content_length(), c.body.size());
        EXPECT_EQ(response->header("Content-Range"), c.content_range);
        EXPECT_EQ(response->read_bytes().value(), c.body);
    }
    // A server that ignores Range answers 200 with the whole pack.
    served.server.set_behavior("/pack.zip", Behavior{.ignore_range = true});
    // Such a reply is no failure. The status is what tells the caller that the body starts at byte
    // 0 and not at byte 5, so appending it to a partial file would be wrong.
    auto response = served.client->send(
        HttpRequest{.url = served.server.url("/pack.zip"), .headers = {{"Range", "bytes=5-"}}});
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->read_bytes().value(), pack);
}

// The body's blocks go to the reader as they arrive; every byte arrives once and in order, also on
// an engine taken again from the pool.
TEST(HttpClient, LongBodiesArriveWholeBlockByBlock) {
    // 4 MiB is far more than libcurl hands over in one call, so a body delivered in a single chunk
    // means that it was collected first.
    ServedPack served(4 << 20);
    for (int round = 0; round < 2; ++round) {
        auto response = served.fetch();
        ASSERT_TRUE(response.has_value()) << response.error().text;
        std::string body;
        std::size_t chunks = 0;
        // Returning an empty expected asks for the next chunk; an error would end the read.
        ASSERT_TRUE(response->read_chunks([&](std::string_view chunk) -> std::expected<void, std::string> {
            body.append(chunk);
            ++chunks;
            return {};
        }));
        EXPECT_TRUE(body == served.pack) << "round " << round;
        EXPECT_GT(chunks, 1u);  // handed out as it came, not held whole
    }
}

// A long body left unread, its transfer held while the head was read, leaves the client's engines
// fit for the next request.
TEST(HttpClient, UnreadLongBodyLeavesTheClientWorking) {
    ServedPack served(4 << 20);
    // Each response is dropped at the end of its round with its body untouched. The second round
    // then starts on a client that has already had one abandoned transfer.
    for (int round = 0; round < 2; ++round) {
        auto unread = served.fetch();
        ASSERT_TRUE(unread.has_value()) << unread.error().text;
    }
    served.expect_fetched_whole();
}

// Without a Content-Length the closing of the connection marks the end of the body. The length is
// then reported as none and not as 0, and the close is not an error.
TEST(HttpClient, BodyWithoutDeclaredLengthEndsWithTheConnection) {
    TestHttpServer server;
    server.respond("/stream", TestResponse{200, "until close", {}});
    server.set_behavior("/stream", Behavior{.omit_content_length = true});
    // The test's own pointer to the client is gone after this statement, so the response has to
    // stay readable without it.
    auto response = make_client()->send(get(server.url("/stream")));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->content_length(), std::nullopt);
    EXPECT_EQ(response->read_bytes().value(), "until close");
}

// The server sends the head and 1000 of 50000 bytes, then stalls for a minute. A deadline that
// ended with the head would leave the read waiting.
TEST(HttpClient, DeadlineCoversTheBody) {
    TestHttpServer server;
    const std::string pack = pattern_bytes(50000);
    server.serve("/pack.zip", pack);
    server.set_behavior("/pack.zip", Behavior{.stall_after_bytes = 1000, .stall_for = 60s});
    // The head comes at once, but "at once" on a loaded machine can outlast a short deadline: then
    // the same request again with twice the deadline, until the head comes within it.
    std::shared_ptr<HttpClient> client;
    // A placeholder failure, since the type needs a value here; the loop runs at least once and
    // replaces it.
    std::expected<HttpResponse, HttpFailure> response = std::unexpected(HttpFailure{});
    // The deadlines are 300, 600, 1200, 2400, 4800, 9600 and 19200 ms; the next would pass 20 s,
    // so there are at most seven tries.
    for (auto deadline = 300ms; deadline <= 20s; deadline *= 2) {
        client = make_client({.request_timeout = deadline});
        response = client->send(get(server.url("/pack.zip")));
        // A failure at the Request stage means that the head came too late, and that is what is
        // tried again. Another kind of failure goes straight to the assertion below.
        if (response || response.error().stage != HttpFailure::Stage::Request) break;
    }
    ASSERT_TRUE(response.has_value()) << response.error().text;
    std::string received;
    auto read = response->read_chunks([&](std::string_view chunk) -> std::expected<void, std::string> {
        received.append(chunk);
        return {};
    });
    ASSERT_FALSE(read.has_value());
    // Kind::Http separates a failed transfer from an error that the reader itself returned, which
    // would be Kind::Caller.
    EXPECT_EQ(read.error().kind, HttpResponse::ChunkError::Kind::Http);
    EXPECT_EQ(read.error().http.stage, HttpFailure::Stage::Body);
    EXPECT_EQ(read.error().http.text, "operation timed out");
    EXPECT_EQ(received, pack.substr(0, 1000));  // the bytes before the stall were handed out
}

TEST(HttpClient, DeadlineBeforeTheHeadIsARequestFailure) {
    TestHttpServer server;
    server.respond("/slow", TestResponse{200, "late", {}});
    server.set_behavior("/slow", Behavior{.head_delay = 30s});
    auto response = make_client({.request_timeout = 200ms})->send(get(server.url("/slow")));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().stage, HttpFailure::Stage::Request);
    // Before the head the text names the URL; the same timeout in the body, as in
    // DeadlineCoversTheBody, is reported without it.
    EXPECT_EQ(response.error().text, fmt::format("operation timed out for url ({})", server.url("/slow")));
}

TEST(HttpClient, FailureTexts) {
    auto client = make_client();
    // This check uses a fixed port so that the expected text can be written out in full. It is
    // left out on a machine where something listens there; the refusing port below covers the same
    // failure with a built text.
    if (port_is_closed(9)) {
        auto refused = client->send(get("http://127.0.0.1:9/x"));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().text, "error sending request for url (http://127.0.0.1:9/x)");
        EXPECT_EQ(refused.error().stage, HttpFailure::Stage::Request);
    }
    // Stays in scope to the end of the test, because the header cases below use its address as
    // well.
    const test::RefusingPort refusing;
    const std::string closed = refusing.base_url() + "/ipc/model/catalog";
    EXPECT_EQ(client->send(get(closed)).error().text,
              fmt::format("error sending request for url ({})", closed));

    struct Case {
        HttpRequest request;
        std::string text;
    };
    // Requests that can't be built: no URL at all, a scheme other than http and https, a line
    // break that would smuggle in a second header, and a space in a header name. The last two aim
    // at the refusing port, so the word "building" instead of "sending" shows that they were
    // rejected before a connection was tried.
    const Case cases[] = {
        {get("not a url"), "error building request for url (not a url)"},
        {get("file:///etc/passwd"), "error building request for url (file:///etc/passwd)"},
        {HttpRequest{.url = closed, .headers = {{"X-Brellwyn-Token", "a\r\nX-Evil: 1"}}},
         fmt::format("error building request for url ({})", closed)},
        {HttpRequest{.url = closed, .headers = {{"Bad Name", "v"}}},
         fmt::format("error building request for url ({})", closed)},
    };
    for (const Case& c : cases) {
        auto response = client->send(c.request);
        ASSERT_FALSE(response.has_value()) << c.text;
        EXPECT_EQ(response.error().text, c.text);
        EXPECT_EQ(response.error().stage, HttpFailure::Stage::Request);
    }

    TestHttpServer server;
    // The server promises 5000 bytes and drops the connection after 100. The head is complete, so
    // send succeeds, and the 404 is a status to read and not a failure. The missing bytes show up
    // when the body is read, at stage Body.
    server.respond("/broken", TestResponse{404, std::string(5000, 'x'), {}});
    server.set_behavior("/broken", Behavior{.drop_after_bytes = 100});
    auto broken = client->send(get(server.url("/broken")));
    ASSERT_TRUE(broken.has_value());
    EXPECT_EQ(broken->status(), 404);
    auto body = broken->read_bytes();
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().text, "error decoding response body");
    EXPECT_EQ(body.error().stage, HttpFailure::Stage::Body);
}

TEST(HttpClient, RedirectsFollowedUpToTen) {
    TestHttpServer server;
    server.respond("/final", TestResponse{200, "arrived", {}});
    // /hop/N redirects to /hop/N-1, and /hop/0 to /final: /hop/N takes N+1 redirects.
    for (int i = 0; i <= 10; ++i) {
        // Odd hops answer 301 and even ones 307, so a chain mixes both kinds.
        server.redirect(fmt::format("/hop/{}", i), i == 0 ? "/final" : fmt::format("/hop/{}", i - 1),
                        i % 2 ? 301 : 307);
    }
    auto client = make_client();
    // Nine redirects lead from /hop/9 to /hop/0 and the tenth to /final, which is still allowed.
    auto ten = client->send(get(server.url("/hop/9")));
    ASSERT_TRUE(ten.has_value()) << ten.error().text;
    EXPECT_EQ(ten->status(), 200);
    // The final URL is where the chain ended, not the one asked for.
    EXPECT_EQ(ten->final_url(), server.url("/final"));
    EXPECT_EQ(ten->read_text().value(), "arrived");

    // One hop more: after ten redirects the client stands at /hop/0, and the redirect found there
    // would be the eleventh. The error names that URL, not the one first asked for.
    auto eleven = client->send(get(server.url("/hop/10")));
    ASSERT_FALSE(eleven.has_value());
    EXPECT_EQ(eleven.error().stage, HttpFailure::Stage::Request);
    EXPECT_EQ(eleven.error().text,
              fmt::format("error following redirect for url ({})", server.url("/hop/0")));

    // Only http and https are followed.
    server.redirect("/to-file", "file:///etc/passwd");
    // Here too the error names the URL that sent the redirect, not the file target it pointed to.
    auto to_file = client->send(get(server.url("/to-file")));
    ASSERT_FALSE(to_file.has_value());
    EXPECT_EQ(to_file.error().text,
              fmt::format("error following redirect for url ({})", server.url("/to-file")));
}

// Two servers stand for two origins. /away leads from the first to the second and /stay leads back
// to the first, so the same request is seen with and without a change of origin.
TEST(HttpClient, OriginBoundHeadersStayWithTheirOrigin) {
    TestHttpServer first;
    TestHttpServer second;
    second.respond("/land", TestResponse{200, "other origin", {}});
    first.respond("/land", TestResponse{200, "same origin", {}});
    first.redirect("/away", second.url("/land"));
    first.redirect("/stay", "/land");
    auto client = make_client();
    // The bound header is listed in lower case but sent as X-Brellwyn-Token, so the names have to
    // match without regard to case. X-Trace isn't listed and goes along to the other origin.
    const auto request = [](std::string url) {
        return HttpRequest{.url = std::move(url),
                           .headers = {{"X-Brellwyn-Token", "secret"}, {"X-Trace", "kept"}},
                           .origin_bound_headers = {"x-brellwyn-token"}};
    };
    ASSERT_TRUE(client->send(request(first.url("/away"))).has_value());
    ASSERT_TRUE(client->send(request(first.url("/stay"))).has_value());
    const auto away = second.requests();
    ASSERT_EQ(away.size(), 1u);
    EXPECT_EQ(away[0].header("X-Brellwyn-Token"), std::nullopt);
    EXPECT_EQ(away[0].header("X-Trace"), "kept");
    const auto stay = first.requests();
    // The first server saw /away, /stay and then /land, so index 2 is the request made after the
    // redirect within the origin.
    ASSERT_EQ(stay.size(), 3u);
    EXPECT_EQ(stay[2].path, "/land");
    EXPECT_EQ(stay[2].header("X-Brellwyn-Token"), "secret");
}

// The target echoes method and body, so one string shows both what the redirect did to the POST
// and whether its data went along.
TEST(HttpClient, RedirectMethodRules) {
    TestHttpServer server;
    server.handle("/target",
                  [](const RecordedRequest& r) { return TestResponse{200, r.method + ":" + r.body, {}}; });
    auto client = make_client();
    struct Case {
        int status;
        std::string seen;
    };
    // 301, 302 and 303 turn the POST into a GET without a body, which echoes as "GET:"; 307 and
    // 308 repeat the request as it was.
    const Case cases[] = {
        {301, "GET:"}, {302, "GET:"}, {303, "GET:"}, {307, "POST:data"}, {308, "POST:data"}};
    for (const Case& c : cases) {
        // The same path is set again for each case with the next status.
        server.redirect("/from", "/target", c.status);
        auto response = client->send(
            HttpRequest{HttpMethod::Post, server.url("/from"), {{"Content-Type", "text/plain"}}, "data", {}});
        ASSERT_TRUE(response.has_value()) << c.status;
        EXPECT_EQ(response->read_text().value(), c.seen) << c.status;
    }
}

using test::ScopedEnv;

// Target and proxy answer the same path with different texts, so the body tells which of them was
// reached.
TEST(HttpClient, ProxyFromTheEnvironmentUnlessNever) {
    TestHttpServer target;
    TestHttpServer proxy;
    target.respond("/direct", TestResponse{200, "direct", {}});
    proxy.respond("/direct", TestResponse{200, "via proxy", {}});
    // The variables are set before either client is created, so both clients start from the same
    // environment and differ just in ProxyUse.
    ScopedEnv lower("http_proxy", proxy.base_url());
    ScopedEnv upper("HTTP_PROXY", proxy.base_url());
    ScopedEnv all("ALL_PROXY", proxy.base_url());

    auto never = HttpClient::create({.proxy = ProxyUse::Never}).value();
    auto direct = never->send(get(target.url("/direct")));
    ASSERT_TRUE(direct.has_value()) << direct.error().text;
    EXPECT_EQ(direct->read_text().value(), "direct");
    // Checked before the second client sends, so that the count of one below belongs to that
    // client's request alone.
    EXPECT_EQ(proxy.request_count(), 0u);

    // Created directly, because make_client would turn FromEnvironment back into Never.
    auto from_env = HttpClient::create({.proxy = ProxyUse::FromEnvironment}).value();
    auto proxied = from_env->send(get(target.url("/direct")));
    ASSERT_TRUE(proxied.has_value()) << proxied.error().text;
    EXPECT_EQ(proxied->read_text().value(), "via proxy");
    ASSERT_EQ(proxy.request_count(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, target.url("/direct"));  // a proxy gets the absolute form
}

// The body's bytes as the server sends them and the UTF-8 text expected from them. Without a
// content type no such header is sent.
struct CharsetCase {
    std::optional<std::string> content_type;
    std::string bytes;
    std::string text;
};

// Shared by two tests: one sends each case over HTTP, the other feeds the decoder directly in
// small pieces.
std::vector<CharsetCase> charset_cases() {
    // U+FFFD, the replacement character, in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    // A sequence that breaks off gives one replacement, however many of its bytes were there: E2
    // 82 before a space gives one, and so does F0 9F 98 at the end. A byte order mark outranks the
    // declared charset and is not part of the text: FF FE under utf-8 is read as UTF-16LE. An
    // unknown charset is read as UTF-8. Strings with zero bytes need their length spelled out, or
    // they would end at the first zero.
    return {
        {std::nullopt, "caf\xC3\xA9", "caf\xC3\xA9"},
        {"text/plain; charset=utf-8", "bad \xFF end", "bad " + r + " end"},
        {"text/plain; charset=utf-8", "\xF0\x9F\x98\x80 \xE2\x82 \xF0\x9F\x98",
         "\xF0\x9F\x98\x80 " + r + " " + r},
        {"text/plain; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
        {"text/plain;charset=\"latin1\"", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
        {"text/plain; charset=windows-1252", "\x80 \x93q\x94", "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
        {"text/plain; charset=windows-1252", "\x81\x8D\x8F\x90\x9D",
         "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        {"text/plain; charset=us-ascii", "plain", "plain"},
        {"text/plain; charset=utf-16le", std::string("h\0i\0", 4), "hi"},
        {"text/plain; charset=UTF-16BE", std::string("\0h\0i\xD8\x3D\xDE\x00", 8), "hi\xF0\x9F\x98\x80"},
        {"text/plain; charset=utf-16le", std::string("\x00\xD8x", 3), r + r},  // lone surrogate, odd byte
        {"text/plain; charset=utf-16le", std::string("\x00\xD8h\0\x00\xDCi\0\x00\xD8", 10),
         r + "h" + r + "i" + r},
        {"text/plain; charset=x-unknown", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"text/plain; charset=iso-8859-1",
         "\xEF\xBB\xBF"
         "caf\xC3\xA9",
         "caf\xC3\xA9"},  // the BOM decides
        {"text/plain; charset=utf-8", std::string("\xFF\xFEh\0", 4), "h"},
        {"text/plain; charset=utf-8", std::string("\xFE\xFF", 2), ""},
        {std::nullopt, "\xEF\xBB", r},
    };
}

TEST(HttpClient, TextFollowsTheCharset) {
    TestHttpServer server;
    auto client = make_client();
    for (const CharsetCase& c : charset_cases()) {
        test::HeaderList headers;
        // The case without a content type leaves the list empty, so the default charset is what
        // gets tested.
        if (c.content_type) headers.emplace_back("Content-Type", *c.content_type);
        server.respond("/text", TestResponse{200, c.bytes, headers});
        auto response = client->send(get(server.url("/text")));
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->read_text().value(), c.text) << c.content_type.value_or("(none)");
    }
}

TEST(HttpClient, TextDecodesAlikeWhateverPiecesTheBodyArrivesIn) {
    for (const CharsetCase& c : charset_cases()) {
        const std::optional<std::string_view> type =
            c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt;
        // The whole body at once is the reference; the pieces below have to give the same text.
        EXPECT_EQ(decode_body_text(c.bytes, type), c.text);
        // Pieces of one to three bytes cut the four-byte F0 9F 98 80, the UTF-16 surrogate pairs
        // and the byte order marks in the middle, so the decoder has to carry the unfinished part
        // over to the next feed.
        for (std::size_t piece = 1; piece <= 3; ++piece) {
            BodyTextDecoder decoder(type);
            std::string text;
            for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
                decoder.feed(std::string_view(c.bytes).substr(at, piece), text);
            }
            // Reports what is still open. EF BB could be the start of a byte order mark until the
            // input ends; just then is it known to be a broken sequence, which gives one
            // replacement.
            decoder.finish(text);
            EXPECT_EQ(text, c.text) << c.content_type.value_or("(none)") << " in pieces of " << piece;
        }
    }
}

TEST(HttpClient, BodyLongerThanTheReadsLimitIsRefused) {
    TestHttpServer server;
    // The deadline is short and the body stalls past it: a read that waited for the bytes would
    // time out instead of refusing.
    auto client = make_client({.request_timeout = 2s});
    constexpr std::uint64_t limit = 1000;
    const std::string refused = "response body longer than 1000 bytes";
    struct Case {
        std::string name;
        std::size_t body_size;
        Behavior behavior;
        std::optional<std::string> error;  // none: read in full
    };
    // In the first case no body byte is sent, so the refusal has to come from the declared 5000.
    // In the second, 1500 bytes come with no length declared, so it has to come from counting past
    // 1000. A body of exactly 1000 bytes is within the limit.
    const Case cases[] = {
        {"declared length over the limit", 5000, {.stall_after_bytes = 0, .stall_for = 10s}, refused},
        {"no declared length, bytes past the limit",
         5000,
         {.stall_after_bytes = 1500, .stall_for = 10s, .omit_content_length = true},
         refused},
        {"exactly the limit", 1000, {}, std::nullopt},
        {"exactly the limit, no declared length", 1000, {.omit_content_length = true}, std::nullopt},
    };
    for (const Case& c : cases) {
        server.serve("/body", std::string(c.body_size, 'a'), "text/plain");
        // Set for each case, also when empty, so that a stall from an earlier case doesn't carry
        // over.
        server.set_behavior("/body", c.behavior);
        // read_bytes and read_text have to keep the limit alike, each on a fresh response because
        // a read uses up the body.
        for (bool as_text : {false, true}) {
            auto response = client->send(get(server.url("/body")));
            ASSERT_TRUE(response.has_value()) << c.name;
            auto body = as_text ? response->read_text(limit) : response->read_bytes(limit);
            if (c.error) {
                ASSERT_FALSE(body.has_value()) << c.name;
                EXPECT_EQ(body.error().text, *c.error) << c.name;
                EXPECT_EQ(body.error().stage, HttpFailure::Stage::Body) << c.name;
                EXPECT_FALSE(response->read_bytes().has_value()) << c.name;  // the body is gone
            } else {
                ASSERT_TRUE(body.has_value()) << c.name << ": " << body.error().text;
                // The body is plain 'a', one byte per character, so the size is the same as text
                // and as bytes.
                EXPECT_EQ(body->size(), c.body_size) << c.name;
            }
        }
    }
}

TEST(HttpClient, ChunkCallbackErrorIsTheCallersError) {
    ServedPack served(300000);
    auto response = served.fetch();
    ASSERT_TRUE(response.has_value());
    int calls = 0;
    // 300000 bytes would need several calls; the count of one shows that the reader isn't called
    // again after it has returned an error.
    auto read = response->read_chunks([&](std::string_view) -> std::expected<void, std::string> {
        ++calls;
        return std::unexpected(std::string("disk full"));
    });
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, HttpResponse::ChunkError::Kind::Caller);
    EXPECT_EQ(read.error().caller_error, "disk full");
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(response->read_bytes().has_value());  // the body was already taken
    // The transfer was broken off midway, so this checks that the rest of that body doesn't turn
    // up in the next response.
    served.expect_fetched_whole();
}

// What the reader throws leaves libcurl's callback as a stop and reaches the caller of read_chunks
// unchanged; the client goes on working.
TEST(HttpClient, ChunkCallbackExceptionReachesTheCaller) {
    ServedPack served(300000);
    auto response = served.fetch();
    ASSERT_TRUE(response.has_value());
    int calls = 0;
    // libcurl is a C library and an exception must not pass through its frames, so it has to be
    // caught at the callback and thrown again outside.
    EXPECT_THROW((void)response->read_chunks([&](std::string_view) -> std::expected<void, std::string> {
        ++calls;
        throw std::runtime_error("reader broke");
    }),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
    served.expect_fetched_whole();
}

TEST(HttpClient, SequentialRequestsReuseOneConnection) {
    TestHttpServer server;
    server.respond("/ipc/ping", TestResponse{200, "{}", {}});
    auto client = make_client();
    for (int i = 0; i < 20; ++i) {
        auto response = client->send(get(server.url("/ipc/ping")));
        ASSERT_TRUE(response.has_value());
        // The body is read to its end in each pass; a connection with an unread rest couldn't
        // carry the next request.
        ASSERT_EQ(response->read_bytes().value(), "{}");
    }
    EXPECT_EQ(server.connection_count(), 1u);
}

TEST(HttpClient, HundredConcurrentRequestsOnOneClient) {
    TestHttpServer server;
    // Echoing the target with its number makes each reply recognisable, so a body handed to the
    // wrong request would show.
    server.handle("/ipc/item", [](const RecordedRequest& r) { return TestResponse{200, r.target, {}}; });
    // The delay keeps requests open long enough to overlap; without it they might be answered one
    // after another.
    server.set_behavior("/ipc/item", Behavior{.head_delay = 20ms});
    auto client = make_client({.request_timeout = 30s});
    AsyncRuntime runtime;
    constexpr int k_requests = 100;
    std::latch done(k_requests);
    // Sized in advance, and each task writes just its own element, so the vector needs no lock.
    std::vector<std::string> bodies(k_requests);
    for (int i = 0; i < k_requests; ++i) {
        // i is captured by value because the loop moves on while the tasks run; the rest outlives
        // them through done.wait().
        runtime.spawn_task([&, i] {
            auto response = client->send(get(server.url(fmt::format("/ipc/item?n={}", i))));
            // A failure is stored in the same slot instead of the body, so the comparison below
            // prints its reason.
            if (response)
                bodies[i] = response->read_text().value_or("body failed");
            else
                bodies[i] = response.error().text;
            // Counted down after the slot is written and on failure too: the wait makes the slots
            // visible to the test's thread, and a missed count would leave it waiting forever.
            done.count_down();
        });
    }
    done.wait();
    for (int i = 0; i < k_requests; ++i) EXPECT_EQ(bodies[i], fmt::format("/ipc/item?n={}", i));
    EXPECT_EQ(server.request_count(), static_cast<std::size_t>(k_requests));
}

// An HTTPS server whose certificate no system authority signed must be refused.
TEST(HttpClient, UntrustedCertificateIsRefused) {
    const test::TempDir temp("brellwyn-tls");
    ASSERT_FALSE(temp.path().empty());
    const std::string dir = temp.path().string();
    // Run without a shell: the options name the program and each argument.
    const auto run = [](std::vector<std::string> arguments) {
        return os::spawn_child({.program = BRELLWYN_OPENSSL,
                                .arguments = std::move(arguments),
                                .stdin_mode = os::StdioMode::Null,
                                .stdout_mode = os::StdioMode::Null,
                                .stderr_mode = os::StdioMode::Null});
    };
    auto make_cert = run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/key.pem",
                          "-out", dir + "/cert.pem", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                          "subjectAltName=IP:127.0.0.1"});
    ASSERT_TRUE(make_cert.has_value()) << make_cert.error().display();
    // The server reads both files when it starts, so openssl has to be done with them first.
    const auto made = make_cert->wait();
    ASSERT_TRUE(made.has_value() && made->exit_code == 0) << "openssl could not make the test certificate";
    const std::uint16_t port = test::free_port();
    // With -www the server answers requests with a page, so a client that accepted the certificate
    // would get a response and fail the test.
    auto server = run({"s_server", "-quiet", "-www", "-accept", std::to_string(port), "-cert",
                       dir + "/cert.pem", "-key", dir + "/key.pem"});
    ASSERT_TRUE(server.has_value()) << server.error().display();
    while (port_is_closed(port)) {  // CTest's timeout bounds this
        // The outer value says whether the question could be asked, the inner one is empty while
        // the process runs. Without this check a server that ended at once would leave the loop
        // waiting for its port.
        const auto ended = server->try_wait();
        ASSERT_TRUE(ended.has_value() && !ended->has_value()) << "openssl s_server ended early";
        std::this_thread::sleep_for(10ms);
    }
    const std::string url = fmt::format("https://127.0.0.1:{}/", port);
    // The refusal comes at the handshake; the long limit only covers a slow, loaded machine.
    auto response = make_client({.request_timeout = 60s})->send(get(url));
    // Comes before the assertions, since a failed ASSERT returns from the test and would leave the
    // server running.
    server->kill_and_reap();
    ASSERT_FALSE(response.has_value());
    // The text is the same as for a refused connection, so the detail has to show that the
    // certificate was the cause.
    EXPECT_EQ(response.error().text, fmt::format("error sending request for url ({})", url));
    EXPECT_NE(response.error().detail.find("certificate"), std::string::npos) << response.error().detail;
}

TEST(HttpStatus, StatusTextsAndReasonPhrases) {
    struct Case {
        int status;
        std::string text;
    };
    // 299 and 600 have no registered phrase; the first lies inside the usual range of statuses and
    // the second beyond it, and both get the placeholder.
    const Case cases[] = {
        {200, "200 OK"},
        {204, "204 No Content"},
        {404, "404 Not Found"},
        {416, "416 Range Not Satisfiable"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {299, "299 <unknown status code>"},
        {600, "600 <unknown status code>"},
    };
    for (const Case& c : cases) EXPECT_EQ(status_text(c.status), c.text);
    // reason_phrase gives a null pointer for such a status, where status_text fills in the
    // placeholder, so its callers have to check before using the result as a string.
    EXPECT_EQ(reason_phrase(299), nullptr);
    EXPECT_STREQ(reason_phrase(404), "Not Found");
}

}  // namespace
}  // namespace brellwyn::core
