// The development kernel's browser side, run as a real process and spoken to over raw HTTP: the
// page at /ui/ with its session, the cookie and CSRF rules, the event streams byte for byte, and
// the state that the page's actions change.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using brellwyn::core::JsonValue;
using brellwyn::core::parse_json;
using brellwyn::core::write_json;
using Env = std::vector<std::pair<std::string, std::string>>;

using brellwyn::test::TempDir;
using brellwyn::test::write_file;

// The dev-kernel started with a small built page of its own, stopped by its pid at the end.
class Kernel {
public:
    // Starts the kernel and blocks until it has printed its first line or failed to. The
    // constructor never throws for a failed start: `port` stays 0, so a test asserts on `port`
    // before it sends anything, or expects 0 when the start has to fail. Each Kernel has its own
    // temporary directory and database, so two of them in one test share no state.
    explicit Kernel(const Env& env = {}, bool with_page = true) {
        ui = dir.path() / "dist";
        if (with_page) {
            write_file(ui / "index.html",
                       "<!doctype html><html><head><meta name=\"csrf-token\" content=\"__CSRF_TOKEN__\" />"
                       "<script type=\"module\" src=\"/assets/app.js\"></script></head><body><div "
                       "id=\"root\"></div></body></html>");
            write_file(ui / "assets" / "app.js", "console.log('page');\n");
        }
        // This file sits one level above the directory that the kernel serves. The path cases look
        // for its text in every reply, so an escape from the served directory shows whatever the
        // status code says.
        write_file(dir.path() / "secret.txt", "not for the browser");
        // The pipe carries the child's standard output, the only channel through which the test
        // learns the port and the desktop token.
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            // The variables are set after the fork, in the child alone, so the switches of one
            // kernel reach neither the test process nor a kernel started later.
            for (const auto& [name, value] : env) {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
            ::dup2(out[1], 1);
            ::close(out[0]);
            // Both strings have to stay alive until execv, because `argv` holds bare pointers into
            // them. On success execv does not return; the exit with 127 that follows it ends the
            // child, which must not go on running the tests as a second copy of the process.
            std::string db = (dir.path() / "brellwyn.db").string();
            std::string ui_dir = ui.string();
            const char* argv[] = {BRELLWYN_DEV_KERNEL, "--db-path",    db.c_str(), "--seed-demo",
                                  "--ui-dir",          ui_dir.c_str(), nullptr};
            ::execv(BRELLWYN_DEV_KERNEL, const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c = 0;
        pollfd p{out[0], POLLIN, 0};
        // Reads byte by byte up to the first newline. The 15 seconds apply to each wait for a byte
        // and not to the whole line. With the parent's write end closed, a kernel that exits early
        // gives end of file: poll wakes, read returns 0 and the loop ends at once instead of
        // waiting out the limit.
        while (::poll(&p, 1, 15000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        ::close(out[0]);
        std::smatch m;
        // A line with "port=8123 token=ab12" in it gives port 8123 and token "ab12". Any other
        // line, or an empty one after a failed start, leaves both fields at their defaults.
        if (std::regex_search(line, m, std::regex("port=(\\d+) token=([0-9a-f]+)"))) {
            port = std::stoi(m[1]);
            token = m[2];
        }
    }
    ~Kernel() {
        // A failed fork leaves -1 here, and kill with -1 would signal every process the user may
        // signal. A kernel that has already exited stays a zombie until waitpid, so its pid cannot
        // have passed to another process. Members are destroyed after this body, so the process is
        // gone before `dir` is.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    TempDir dir;
    fs::path ui;
    pid_t pid = -1;
    // Stays 0 unless the start line was read and matched, which makes it the one sign that the
    // kernel is up.
    int port = 0;
    // The desktop token from the start line. `desk` sends it; `page_call` never does, so the two
    // helpers exercise separate credentials.
    std::string token;
};

struct Reply {
    // Stays 0 when the connection failed or the answer ended before its headers did, so an
    // expectation on the status fails plainly instead of the test crashing.
    int status = 0;
    // The status line and the headers, including the line end of the last header.
    std::string head;
    std::string body;  // as sent: a chunked body keeps its chunk framing
    [[nodiscard]] std::string header(const std::string& name) const {
        std::smatch m;
        // The leading line break ties the match to the start of a header line: asking for "Cookie"
        // does not find "Set-Cookie". The name goes into the pattern unescaped, so it must hold no
        // regex metacharacters. The first match wins, and a missing header reads the same as an
        // empty one.
        std::regex re("\r\n" + name + ": ([^\r]*)", std::regex::icase);
        return std::regex_search(head, m, re) ? m[1].str() : std::string();
    }
    // The pieces of a chunked body, one per write of the server.
    [[nodiscard]] std::vector<std::string> chunks() const {
        std::vector<std::string> out;
        std::size_t at = 0;
        // Walks frames of a hex size, a line break, the data and another line break. For
        // "5\r\nhello\r\n0\r\n\r\n" the first `eol` is 1 and the size 5, the data starts at 3, and
        // `at` moves to 1 + 2 + 5 + 2 = 10, where the size 0 ends the walk. It expects a complete,
        // well-formed body.
        while (at < body.size()) {
            auto eol = body.find("\r\n", at);
            // stoul stops at the first character that is no hex digit, and throws when there is
            // none at the start.
            std::size_t size = std::stoul(body.substr(at, eol - at), nullptr, 16);
            if (size == 0) {
                break;
            }
            out.push_back(body.substr(eol + 2, size));
            at = eol + 2 + size + 2;
        }
        return out;
    }
    [[nodiscard]] std::string content() const {
        // Joining the pieces puts characters that were split between two writes back together, so
        // text and events are read from here and only the test of the splitting itself uses
        // `chunks`.
        if (header("Transfer-Encoding") != "chunked") {
            return body;
        }
        std::string all;
        for (const auto& c : chunks()) {
            all += c;
        }
        return all;
    }
    // A body that does not parse becomes a JSON string instead of an exception. The value is
    // returned by copy: a caller that keeps a pointer or reference from `find` or `as_array` has
    // to hold the JsonValue in a variable of its own first.
    [[nodiscard]] JsonValue json() const { return parse_json(content()).value_or(JsonValue("<not JSON>")); }
};

struct Request {
    std::string method = "GET";
    std::string path;
    // The keys are case-sensitive here although HTTP header names are not, so a test replaces the
    // default host only when it spells the key "Host".
    std::map<std::string, std::string> headers;
    std::string body;
};

// Makes one request on its own connection and returns when the server closes it. A streamed answer
// is therefore collected whole before the caller sees any of it. The request is taken by value, so
// the headers added below do not show up in the caller's copy.
Reply send(int port, Request r) {
    Reply reply;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return reply;
    }
    // try_emplace leaves a Host that the test has set, which is how the cases with foreign host
    // names get their name on the wire.
    r.headers.try_emplace("Host", "127.0.0.1:" + std::to_string(port));
    // The receive loop below has no other way to find the end of the answer than the close of the
    // connection, so this header is set over whatever the caller gave.
    r.headers["Connection"] = "close";
    // A request with an empty body still announces a length of 0, so the server need not guess
    // whether a body follows.
    if (r.method != "GET" && r.method != "HEAD") {
        r.headers["Content-Length"] = std::to_string(r.body.size());
    }
    // The path goes out exactly as written. Nothing resolves ".." or decodes "%2e", so the path
    // cases reach the kernel in the form they are listed in.
    std::string text = r.method + " " + r.path + " HTTP/1.1\r\n";
    for (const auto& [name, value] : r.headers) {
        text.append(name).append(": ").append(value).append("\r\n");
    }
    text += "\r\n" + r.body;
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string all;
    char buf[65536];
    // Ends at 0, when the server has closed, and also at a negative result, in which case the
    // bytes received so far are still used.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        all.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto end = all.find("\r\n\r\n");
    if (end == std::string::npos) {
        return reply;
    }
    // Two of the four bytes of the blank line stay with the head, so that the last header ends in
    // a line break like the others; the body starts after all four.
    reply.head = all.substr(0, end + 2);
    reply.body = all.substr(end + 4);
    // In "HTTP/1.1 200 OK" the version takes characters 0 to 7 and a space follows, so the code is
    // the three characters from 9.
    reply.status = std::stoi(all.substr(9, 3));
    return reply;
}

// A browser session: the page's cookie and token, as the page at /ui/ hands them out.
struct Session {
    // Only the name=value pair, without attributes such as Path, which is the form that a Cookie
    // request header takes.
    std::string cookie;
    // The value of the page's csrf-token meta element, valid together with the cookie of the same
    // answer.
    std::string csrf;
};

// Sends no cookie, so each call opens a new session. When the page lacks the cookie or the meta
// element, the matching field stays empty and the first call that uses the session shows it.
Session open_page(const Kernel& k) {
    Reply page = send(k.port, {.path = "/ui/"});
    Session s;
    std::smatch m;
    std::string set_cookie = page.header("Set-Cookie");
    // The match ends at the first character that is no hex digit, the semicolon before the
    // attributes.
    if (std::regex_search(set_cookie, m, std::regex("^(brellwyn_session=[0-9a-f]+)"))) {
        s.cookie = m[1];
    }
    if (std::regex_search(page.body, m, std::regex("name=\"csrf-token\" content=\"([^\"]*)\""))) {
        s.csrf = m[1];
    }
    return s;
}

// Acts as the page's own script: the session cookie goes with every request, the CSRF token with
// everything but GET, and the desktop token with none.
Reply page_call(const Kernel& k, const Session& s, std::string method, std::string path,
                std::string body = {}) {
    Request r{.method = std::move(method), .path = std::move(path), .body = std::move(body)};
    r.headers["Cookie"] = s.cookie;
    r.headers["Content-Type"] = "application/json";
    // Leaving the token off a GET means that each successful read through this helper also shows
    // that reads do not need it.
    if (r.method != "GET") {
        r.headers["X-CSRF-Token"] = s.csrf;
    }
    return send(k.port, r);
}

struct Event {
    // "message" when the block names no event, the default of the event stream format.
    std::string name;
    std::string data;
};

// Blocks end at a blank line; the last data line of a block wins; an unfinished tail is dropped.
std::vector<Event> events_of(const std::string& stream) {
    std::vector<Event> out;
    std::size_t at = 0;
    // Only a bare double newline ends a block. In a stream with CRLF line ends the bytes are
    // "\r\n\r\n", which hold no "\n\n", so such a stream yields no events at all; the test of the
    // stream faults relies on that.
    for (auto end = stream.find("\n\n"); end != std::string::npos; end = stream.find("\n\n", at)) {
        std::string block = stream.substr(at, end - at);
        at = end + 2;
        Event e{"message", ""};
        std::size_t line_at = 0;
        // With <= an empty block, or the empty rest after a final newline, is still read once as
        // an empty line and then left through the break.
        while (line_at <= block.size()) {
            auto nl = block.find('\n', line_at);
            std::string line =
                block.substr(line_at, nl == std::string::npos ? std::string::npos : nl - line_at);
            if (line.starts_with("event:")) {
                // Drops the field name and at most one space: "event: done" is cut at 7 and
                // "event:done" at 6, and both give "done". A second space would stay in the value.
                e.name = line.substr(6 + (line.size() > 6 && line[6] == ' '));
            } else if (line.starts_with("data:")) {
                e.data = line.substr(5 + (line.size() > 5 && line[5] == ' '));
            }
            if (nl == std::string::npos) {
                break;
            }
            line_at = nl + 1;
        }
        // A block whose data is not JSON is dropped silently. A test that cares about such a block
        // has to search the raw stream as well.
        if (parse_json(e.data)) {
            out.push_back(e);
        }
    }
    return out;
}

std::vector<std::string> names(const std::vector<Event>& events) {
    std::vector<std::string> out;
    out.reserve(events.size());
    for (const auto& e : events) {
        out.push_back(e.name);
    }
    return out;
}

// Polls a condition for up to ten seconds. `done` runs many times and usually sends a request each
// time, so it must be repeatable without changing what it asks about. The steady clock keeps the
// limit independent of changes to the system time.
bool eventually(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline, for a condition that came true during the final sleep.
    return done();
}

// A request of the shell, with the desktop token.
Reply desk(const Kernel& k, std::string method, std::string path, std::string body = {}) {
    Request r{.method = std::move(method), .path = std::move(path), .body = std::move(body)};
    // No cookie and no CSRF token go along, so these calls stand on the desktop token alone.
    r.headers["X-Brellwyn-Token"] = k.token;
    r.headers["Content-Type"] = "application/json";
    return send(k.port, r);
}

// Seconds since an ISO 8601 UTC time stamp ("2026-01-05T07:30:00Z").
long age_seconds(const std::string& stamp) {
    std::tm tm{};
    // A stamp that does not fit gives -1, and one in the future is negative too, so a check for at
    // least 0 catches both.
    if (::strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm) == nullptr) {
        return -1;
    }
    // timegm reads the fields as UTC; mktime would take them as local time and shift the age by
    // the zone's offset.
    return static_cast<long>(std::time(nullptr) - ::timegm(&tm));
}

// Follows the keys down and returns the value as text whatever its type, so one kind of comparison
// serves all fields: the number 9000 gives "9000", true gives "true", JSON null gives "null". A
// missing key gives "<absent>", which keeps a field that is left out apart from one that is null.
std::string text_at(const JsonValue& v, std::initializer_list<std::string_view> path) {
    const JsonValue* at = &v;
    for (auto key : path) {
        at = at->find(key);
        if (at == nullptr) {
            return "<absent>";
        }
    }
    // A string comes back without quotes. The string "null" and a JSON null therefore look alike
    // to the caller.
    return at->is_string() ? at->as_string() : write_json(*at);
}

TEST(DevKernelBrowser, PageCarriesAFreshSessionTokenAndItsAssets) {
    Kernel k;
    ASSERT_GT(k.port, 0);
    Reply page = send(k.port, {.path = "/ui/"});
    ASSERT_EQ(page.status, 200);
    std::smatch m;
    // The quotes on both sides make the length exact: 48 lower-case hex digits and nothing else.
    // The placeholder written by the Kernel constructor cannot match.
    ASSERT_TRUE(std::regex_search(page.body, m, std::regex("content=\"([0-9a-f]{48})\""))) << page.body;
    const std::string page_token = m[1];
    // The page must not be handed the desktop token, which opens routes without any CSRF check.
    EXPECT_NE(page_token, k.token);
    EXPECT_EQ(page.body.find("__CSRF_TOKEN__"), std::string::npos);
    const std::string cookie = page.header("Set-Cookie");
    EXPECT_TRUE(std::regex_match(
        cookie, std::regex("brellwyn_session=[0-9a-f]{48}; Path=/; HttpOnly; SameSite=Strict")))
        << cookie;
    EXPECT_NE(cookie.find(page_token), 0u);
    EXPECT_NE(page.header("Content-Security-Policy").find("default-src 'self'"), std::string::npos);

    // The same tab keeps its session; a new browser gets a new one.
    Session s = open_page(k);
    // Sending the cookie back has to return the token already issued for it; a new token on each
    // load would break a page that is still open elsewhere in the same browser.
    Reply again = send(k.port, {.path = "/ui/", .headers = {{"Cookie", s.cookie}}});
    EXPECT_NE(again.body.find(s.csrf), std::string::npos);
    // Both pages were fetched without a cookie, so they belong to two sessions and must not share
    // a token.
    EXPECT_NE(s.csrf, page_token);

    struct Case {
        std::string path;
        int status;
        std::string has;
    };
    // An unknown path below /ui/ answers with the page, so that a link into the page survives a
    // reload, while an unknown path below /assets/ is a plain 404. An empty `has` is found in any
    // body, so that row checks the status alone. The dots are tried both plain and
    // percent-encoded.
    const std::vector<Case> cases = {
        {"/assets/app.js", 200, "console.log"},    {"/ui/assets/app.js", 200, "console.log"},
        {"/ui/some/deep/link", 200, "csrf-token"}, {"/ui", 302, ""},
        {"/assets/../secret.txt", 404, "error"},   {"/assets/%2e%2e/secret.txt", 404, "error"},
        {"/ui/../secret.txt", 200, "csrf-token"},  // not a file of the build: the page
        {"/assets/missing.js", 404, "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // `send` follows no redirects, so the 302 for /ui is seen itself and not the page it leads
        // to.
        Reply r = send(k.port, {.path = c.path});
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.body.find(c.has), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("not for the browser"), std::string::npos);
    }
    EXPECT_EQ(send(k.port, {.path = "/assets/app.js"}).header("Content-Type"),
              "text/javascript; charset=utf-8");

    // Without the page no dist directory is written, yet its path is still passed. The kernel has
    // to start all the same and explain the lack in its 503 answer.
    Kernel bare(Env{}, false);
    Reply missing = send(bare.port, {.path = "/ui/"});
    EXPECT_EQ(missing.status, 503);
    EXPECT_NE(text_at(missing.json(), {"error"}).find("not built"), std::string::npos);
}

TEST(DevKernelBrowser, CookieCsrfAndDesktopTokenRules) {
    Kernel k;
    ASSERT_GT(k.port, 0);
    Session s = open_page(k);
    ASSERT_FALSE(s.cookie.empty());
    struct Case {
        std::string what;
        Request request;
        int status;
        std::string error;  // the refusal's JSON error, "" for an accepted request
    };
    const std::string conv = "/ipc/chat/conversations";
    // The rows vary one thing at a time. The Host rows carry a valid cookie, or ask for the page
    // itself, and still get 403, so the name is checked whatever the credentials. The wrong CSRF
    // token is the right one with a digit added, which a comparison of the prefix alone would
    // accept. The CSRF token without its cookie counts as no credentials at all: 401, not 403.
    const std::vector<Case> cases = {
        {"no credentials", {.path = conv}, 401, "missing or wrong X-Brellwyn-Token"},
        {"cookie", {.path = conv, .headers = {{"Cookie", s.cookie}}}, 200, ""},
        {"cookie among others",
         {.path = conv, .headers = {{"Cookie", "a=1; " + s.cookie + "; b=2"}}},
         200,
         ""},
        {"HEAD with cookie", {.method = "HEAD", .path = conv, .headers = {{"Cookie", s.cookie}}}, 200, ""},
        {"unknown session",
         {.path = conv, .headers = {{"Cookie", "brellwyn_session=00"}}},
         401,
         "unknown session: reload /ui/"},
        {"POST without CSRF",
         {.method = "POST", .path = conv, .headers = {{"Cookie", s.cookie}}, .body = "{}"},
         403,
         "missing X-CSRF-Token"},
        {"POST wrong CSRF",
         {.method = "POST",
          .path = conv,
          .headers = {{"Cookie", s.cookie}, {"X-CSRF-Token", s.csrf + "0"}},
          .body = "{}"},
         403,
         "wrong X-CSRF-Token"},
        {"POST with CSRF",
         {.method = "POST",
          .path = conv,
          .headers = {{"Cookie", s.cookie}, {"X-CSRF-Token", s.csrf}},
          .body = "{}"},
         200,
         ""},
        {"CSRF without cookie",
         {.method = "POST", .path = conv, .headers = {{"X-CSRF-Token", s.csrf}}, .body = "{}"},
         401,
         "missing or wrong X-Brellwyn-Token"},
        {"page token as desktop token",
         {.path = conv, .headers = {{"X-Brellwyn-Token", s.csrf}}},
         401,
         "missing or wrong X-Brellwyn-Token"},
        {"cookie from another name",
         {.path = conv, .headers = {{"Cookie", s.cookie}, {"Host", "evil.example:80"}}},
         403,
         "unexpected Host header"},
        {"page from another name",
         {.path = "/ui/", .headers = {{"Host", "rebound.example"}}},
         403,
         "unexpected Host header"},
        {"localhost",
         {.path = conv, .headers = {{"Cookie", s.cookie}, {"Host", "localhost:" + std::to_string(k.port)}}},
         200,
         ""},
        {"desktop token", {.path = "/ipc/wizard/state", .headers = {{"X-Brellwyn-Token", k.token}}}, 200, ""},
        {"desktop POST needs no CSRF",
         {.method = "POST",
          .path = "/ipc/wizard/model/select",
          .headers = {{"X-Brellwyn-Token", k.token}},
          .body = R"({"choice":"local"})"},
         200,
         ""},
        {"desktop token on a page route",
         {.path = "/ipc/setup/status", .headers = {{"X-Brellwyn-Token", k.token}}},
         200,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reply r = send(k.port, c.request);
        EXPECT_EQ(r.status, c.status) << r.body;
        // Accepted requests differ in their bodies, so only refusals are held to the JSON error
        // form.
        if (!c.error.empty()) {
            EXPECT_EQ(r.header("Content-Type"), "application/json");
            EXPECT_EQ(text_at(r.json(), {"error"}), c.error);
        }
    }
}

TEST(DevKernelBrowser, MessageStreamSplitsCharactersAcrossWritesAndCommitsTheReply) {
    Kernel k;
    ASSERT_GT(k.port, 0);
    Session s = open_page(k);
    Reply created = page_call(k, s, "POST", "/ipc/chat/conversations", "{}");
    // The id comes from the answer, so the test works in a fresh conversation whose messages it
    // can count exactly.
    const std::string id = text_at(created.json(), {"conversation_id"});
    ASSERT_EQ(text_at(created.json(), {"title"}), "New chat");

    Reply r = page_call(k, s, "POST", "/ipc/chat/conversations/" + id + "/send_message",
                        R"({"text":"<b>pallets</b>"})");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/event-stream");
    // Some write ends inside a multi-byte character: its last bytes open a sequence that the
    // next write finishes.
    bool split = false;
    // This has to look at the separate pieces, since `content` joins them and hides the split. The
    // bytes F0 9F 99 82 make one character. In a piece ending in F0 9F, the loop steps back over
    // 9F to the lead byte F0, which needs 4 bytes; the piece holds 2 from there on, so the
    // character is split.
    for (const auto& chunk : r.chunks()) {
        std::size_t i = chunk.size();
        // Continuation bytes have the form 10xxxxxx. After the loop, `i - 1` is the last byte that
        // can begin a character.
        while (i > 0 && (static_cast<unsigned char>(chunk[i - 1]) & 0xC0) == 0x80) {
            --i;
        }
        // Lead bytes begin with two set bits. A piece that ends in plain ASCII fails this test and
        // counts as whole.
        if (i > 0 && (static_cast<unsigned char>(chunk[i - 1]) & 0xC0) == 0xC0) {
            unsigned char lead = static_cast<unsigned char>(chunk[i - 1]);
            // The lead byte tells the length of its sequence: from F0 four bytes, from E0 three,
            // otherwise two. A complete three-byte character gives 3 < 3, which is false and
            // leaves `split` as it was.
            std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            split = split || chunk.size() - (i - 1) < need;
        }
    }
    EXPECT_TRUE(split);
    auto events = events_of(r.content());
    // Guards the fixed indexes below: two thinking events, at least one piece of text and the
    // closing event make four.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0].name, "thinking");
    EXPECT_EQ(text_at(parse_json(events[0].data).value(), {"note"}), "3 sources");
    EXPECT_EQ(events[1].name, "thinking");
    EXPECT_EQ(parse_json(events[1].data)->find("note"), nullptr);
    EXPECT_EQ(events.back().name, "done");
    std::string text;
    for (const auto& e : events) {
        if (e.name == "message_delta") {
            text += text_at(parse_json(e.data).value(), {"text_chunk"});
        }
    }
    // The user's markup comes back unescaped inside the quotes. The stream carries text, and
    // showing it as text is left to the page.
    EXPECT_NE(text.find("“<b>pallets</b>”"), std::string::npos) << text;
    EXPECT_NE(text.find("🙂"), std::string::npos);

    JsonValue conv = page_call(k, s, "GET", "/ipc/chat/conversations/" + id).json();
    // The reference points into `conv`, which is assigned again further down, so `messages` must
    // not be used after that.
    const auto& messages = conv.find("messages")->as_array();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(text_at(messages[0], {"role"}), "user");
    // The stored reply must equal the joined pieces byte for byte; a character damaged at a split
    // would show here.
    EXPECT_EQ(text_at(messages[1], {"content", "text"}), text);
    // The closing event names the stored message, which lets the page tie what it has streamed to
    // what a later reload returns.
    EXPECT_EQ(text_at(messages[1], {"id"}), text_at(parse_json(events.back().data).value(), {"message_id"}));

    // The form and error turns.
    auto form = events_of(
        page_call(k, s, "POST", "/ipc/chat/conversations/" + id + "/send_message", R"({"text":"/form"})")
            .content());
    auto form_names = names(form);
    ASSERT_GE(form_names.size(), 5u);
    EXPECT_EQ(form_names[2], "message_delta");
    // Comparing only the last two names leaves the number of text pieces free.
    EXPECT_EQ(std::vector<std::string>(form_names.end() - 2, form_names.end()),
              (std::vector<std::string>{"inline_genapp", "done"}));
    auto failed = events_of(
        page_call(k, s, "POST", "/ipc/chat/conversations/" + id + "/send_message", R"({"text":"/error"})")
            .content());
    // An error ends the stream in place of done; the two never appear together.
    EXPECT_EQ(names(failed), (std::vector<std::string>{"thinking", "error"}));
    conv = page_call(k, s, "GET", "/ipc/chat/conversations/" + id).json();
    // A turn that fails with an error event is stored as a message of its own kind, unlike the
    // turn that merely breaks off, which leaves no reply behind.
    EXPECT_EQ(text_at(conv.find("messages")->as_array().back(), {"kind"}), "error");
}

TEST(DevKernelBrowser, StreamFaultSwitches) {
    // Each entry ties one route to one fault, with semicolons between entries. conv-3 appears
    // twice, once for each of two routes, and the * stands in for a card id. The conversations are
    // used without being created here, so the test depends on the ids that the seeded start
    // provides.
    Kernel k(Env{{"BRELLWYN_DEV_KERNEL_FAULTS",
                  "ipc/chat/conversations/conv-1/send_message=end_early;"
                  "ipc/chat/conversations/conv-2/send_message=crlf;"
                  "ipc/chat/conversations/conv-3/send_message=bad_json;"
                  "ipc/chat/conversations/conv-4/send_message=unknown_event;"
                  "ipc/chat/conversations/conv-3/submit_form=stall:1000;"
                  "ipc/chat/cards/*/approve=error_event"},
                 {"BRELLWYN_DEV_KERNEL_STREAM_GAP_MS", "2"}});
    ASSERT_GT(k.port, 0);
    Session s = open_page(k);
    // Returns the raw stream and not its events, because several of the faults are visible only in
    // the bytes.
    auto send_to = [&](const std::string& conv) {
        return page_call(k, s, "POST", "/ipc/chat/conversations/" + conv + "/send_message",
                         R"({"text":"hello"})")
            .content();
    };
    std::string early = send_to("conv-1");
    auto early_names = names(events_of(early));
    ASSERT_GE(early_names.size(), 3u);
    EXPECT_EQ(early_names[1], "thinking");
    EXPECT_EQ(early_names.back(), "message_delta");  // no done, no error
    EXPECT_FALSE(early.ends_with("\n\n"));           // an unfinished block at the end

    std::string crlf = send_to("conv-2");
    // The line ends are right for an event stream but not for a reader that looks for "\n\n"
    // alone. The next check holds `events_of` to that limit, so making it accept CRLF would mean
    // changing this test too.
    EXPECT_NE(crlf.find("\r\n\r\nevent: thinking\r\n"), std::string::npos);
    EXPECT_TRUE(events_of(crlf).empty());

    auto bad = send_to("conv-3");
    // The block is complete, with its blank line, but its JSON stops inside a string. `events_of`
    // drops it, and the stream still runs on to done, so one bad block does not end the turn.
    EXPECT_NE(bad.find("data: {\"text_chunk\": \"cut\n\n"), std::string::npos);
    EXPECT_EQ(names(events_of(bad)).back(), "done");

    auto unknown = names(events_of(send_to("conv-4")));
    EXPECT_EQ(unknown[1], "tool_progress");
    EXPECT_EQ(unknown.back(), "done");

    std::string stalled = page_call(k, s, "POST", "/ipc/chat/conversations/conv-3/submit_form",
                                    R"({"paused_plan_id":"plan-form-reorder","values":{"quantity":3}})")
                              .content();
    // The comment lines end in single newlines and complete no block, so nothing follows the first
    // event although bytes keep arriving.
    EXPECT_EQ(names(events_of(stalled)), (std::vector<std::string>{"thinking"}));
    // A comment every 250 ms for a second: two or more, even when a loaded machine wakes late.
    EXPECT_NE(stalled.find("\n\n:\n:\n"), std::string::npos);

    auto approve = events_of(page_call(k, s, "POST", "/ipc/chat/cards/chat-card-acme/approve").content());
    EXPECT_EQ(names(approve), (std::vector<std::string>{"thinking", "error"}));
    // An empty object is valid JSON, so the event passes `events_of` and reaches the page as an
    // error without any text.
    EXPECT_EQ(approve[1].data, "{}");
    // The failed run left the card pending: it can still be discarded.
    EXPECT_EQ(page_call(k, s, "POST", "/ipc/chat/cards/chat-card-acme/discard").status, 200);

    // A turn cut short commits no reply.
    JsonValue conv = page_call(k, s, "GET", "/ipc/chat/conversations/conv-1").json();
    // The last stored message is still the user's own, so the reply is committed at the end of a
    // turn and not while it streams.
    EXPECT_EQ(text_at(conv.find("messages")->as_array().back(), {"content", "text"}), "hello");
}

TEST(DevKernelBrowser, CardActionsAndUndoChangeTheirState) {
    Kernel k;
    ASSERT_GT(k.port, 0);
    Session s = open_page(k);
    const std::string card = "/ipc/chat/cards/chat-card-acme";
    // The first undo takes back the action that the demo starts with.
    Reply undo = page_call(k, s, "POST", "/ipc/undo/last");
    EXPECT_EQ(text_at(undo.json(), {"inverse_tool"}), "unarchive_messages");
    // The demo starts with exactly one action to undo. Using it up first also ensures that the
    // undo at the end can find only the approval.
    EXPECT_EQ(page_call(k, s, "POST", "/ipc/undo/last").status, 404);

    Reply edited = page_call(k, s, "POST", card + "/edit", R"({"patch":{"credit_limit":9000}})");
    EXPECT_EQ(text_at(edited.json(), {"status"}), "edited");
    // The number 9000 comes out of `text_at` as its JSON text.
    EXPECT_EQ(text_at(edited.json(), {"detail", "credit_limit"}), "9000");
    JsonValue conv = page_call(k, s, "GET", "/ipc/chat/conversations/conv-2").json();
    // The card is part of a stored message, so an edit must change that message as well as the
    // card's own answer.
    EXPECT_EQ(text_at(conv.find("messages")->as_array().back(),
                      {"content", "schema", "properties", "credit_limit"}),
              "9000");

    auto approve = events_of(page_call(k, s, "POST", card + "/approve").content());
    EXPECT_EQ(names(approve),
              (std::vector<std::string>{"thinking", "approve_completed", "message_committed", "done"}));
    struct Case {
        std::string what;
        Reply reply;
        int status;
    };
    // The requests run while this list is built, in the order of its rows, and all of them after
    // the approval. The loop below only looks at the answers. The row with the number as patch
    // gets 400 although the card is already approved, while the empty but valid patch gets 409:
    // the form of the request is judged before the state of the card.
    const std::vector<Case> after = {
        {"approve again", page_call(k, s, "POST", card + "/approve"), 409},
        {"edit", page_call(k, s, "POST", card + "/edit", R"({"patch":{}})"), 409},
        {"discard", page_call(k, s, "POST", card + "/discard"), 409},
        {"unknown card", page_call(k, s, "POST", "/ipc/chat/cards/nope/approve"), 404},
        {"patch not an object", page_call(k, s, "POST", card + "/edit", R"({"patch":3})"), 400},
    };
    for (const auto& c : after) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.reply.status, c.status);
        EXPECT_FALSE(text_at(c.reply.json(), {"error"}).empty());
    }
    undo = page_call(k, s, "POST", "/ipc/undo/last");
    EXPECT_EQ(text_at(undo.json(), {"status"}), "undone");
    EXPECT_EQ(text_at(undo.json(), {"inverse_tool"}), "undo_update_credit_limit");

    // The switch is an environment variable of the process, so the refused undo needs a kernel of
    // its own.
    Kernel failing(Env{{"BRELLWYN_DEV_KERNEL_UNDO", "error"}});
    Session fs_ = open_page(failing);
    Reply refused = page_call(failing, fs_, "POST", "/ipc/undo/last");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(text_at(refused.json(), {"error"}), "undo failed: the inverse action was refused");
}

TEST(DevKernelBrowser, WizardSwitchesAndTheDemoDeck) {
    Kernel k;
    ASSERT_GT(k.port, 0);
    JsonValue wizard = desk(k, "GET", "/ipc/wizard/state").json();
    EXPECT_EQ(text_at(wizard, {"demo_mode"}), "true");
    EXPECT_EQ(text_at(wizard, {"completed"}), "false");
    EXPECT_EQ(text_at(wizard, {"demo_deck"}), "northstar");
    // Shows that the stamp has the expected form and does not lie in the future.
    EXPECT_GE(age_seconds(text_at(wizard, {"updated_at"})), 0);
    struct Case {
        Env env;
        std::string completed, demo_mode, demo_deck;
    };
    const std::vector<Case> cases = {
        {{{"BRELLWYN_DEV_KERNEL_COMPLETED", "1"}, {"BRELLWYN_DEV_KERNEL_DEMO_DECK", "support_queue"}},
         "true",
         "true",
         "support_queue"},
        {{{"BRELLWYN_DEV_KERNEL_DEMO_MODE", "0"}}, "false", "false", "null"},
    };
    for (const auto& c : cases) {
        Kernel switched(c.env);
        JsonValue w = desk(switched, "GET", "/ipc/wizard/state").json();
        EXPECT_EQ(text_at(w, {"completed"}), c.completed);
        EXPECT_EQ(text_at(w, {"demo_mode"}), c.demo_mode);
        EXPECT_EQ(text_at(w, {"demo_deck"}), c.demo_deck);
        // Compares two truth values: the time of completion is non-null exactly in the rows that
        // expect the wizard to be completed.
        EXPECT_EQ(text_at(w, {"completed_at"}) != "null", c.completed == "true");
    }

    JsonValue deck = desk(k, "GET", "/ipc/get_morning_cards").json();
    ASSERT_TRUE(deck.is_array());
    std::set<std::string> types, classes;
    // The start values lie outside any real age, about 10^12 seconds for the smallest and -1 for
    // the largest. An empty deck would keep them and fail both limits below.
    long newest = 1L << 40, oldest = -1;
    for (const auto& card : deck.as_array()) {
        SCOPED_TRACE(text_at(card, {"id"}));
        types.insert(text_at(card, {"detail", "type"}));
        classes.insert(text_at(card, {"action_class"}));
        long age = age_seconds(text_at(card, {"created_at"}));
        EXPECT_GE(age, 0);
        newest = std::min(newest, age);
        oldest = std::max(oldest, age);
        // A reference into `deck`, which outlives the loop. Every card needs a detail object,
        // since the pointer is used without a test.
        const JsonValue& detail = *card.find("detail");
        if (text_at(detail, {"type"}) == "email_draft") {
            EXPECT_NE(text_at(detail, {"body_html"}).find("<p>"), std::string::npos);
        }
        if (text_at(card, {"id"}) == "card-file-1") {
            EXPECT_TRUE(text_at(detail, {"path"}).ends_with(".tsx"));
            std::string before = text_at(detail, {"before"});
            EXPECT_GE(std::count(before.begin(), before.end(), '\n'), 200);
            EXPECT_NE(before, text_at(detail, {"after"}));
        }
        if (text_at(card, {"id"}) == "card-json-1") {
            // Lists the contact ids of one side in their stored order. Order is the point here, so
            // the result is a vector and not a set.
            auto ids = [&](const char* side) {
                std::vector<std::string> out;
                for (const auto& c : detail.find(side)->find("contacts")->as_array()) {
                    out.push_back(text_at(c, {"id"}));
                }
                return out;
            };
            auto before = ids("before"), after = ids("after");
            EXPECT_NE(before, after);
            // Together with the check above this means that the same contacts appear in another
            // order. The form with both end iterators also rejects lists of different length.
            EXPECT_TRUE(std::is_permutation(before.begin(), before.end(), after.begin(), after.end()));
        }
    }
    // Equality of sets demands that each kind occurs at least once and that no other kind does.
    EXPECT_EQ(types, (std::set<std::string>{"email_draft", "file_diff", "json_diff", "calendar_event",
                                            "archive_batch", "generic"}));
    EXPECT_EQ(classes, (std::set<std::string>{"READ", "REVERSIBLE", "IRREVERSIBLE", "EXTERNAL"}));
    EXPECT_LT(newest, 3600);       // today
    EXPECT_GT(oldest, 24 * 3600);  // and yesterday

    // Approved cards leave the list; undone ones come back; an approved card cannot be edited.
    auto listed = [&] {
        std::set<std::string> out;
        // The list is held in a variable because a range-for over a temporary's array would,
        // before C++23, outlive the value that owns it.
        JsonValue cards = desk(k, "GET", "/ipc/get_morning_cards").json();
        for (const auto& card : cards.as_array()) {
            // Pairs such as "card-json-1:undone" let one lookup check both that the card is
            // present and which status it has.
            out.insert(text_at(card, {"id"}) + ":" + text_at(card, {"status"}));
        }
        return out;
    };
    EXPECT_EQ(desk(k, "POST", "/ipc/approve_card", R"({"card_id":"card-json-1"})").status, 200);
    EXPECT_FALSE(listed().contains("card-json-1:approved"));
    // With both pairs missing the card has really left the list; the first check alone would also
    // pass if its status had simply not changed.
    EXPECT_FALSE(listed().contains("card-json-1:pending"));
    // The same body is accepted further down once the card has been undone, so it is the status
    // that causes this 409 and not the null detail.
    Reply refused = desk(k, "POST", "/ipc/edit_card", R"({"card_id":"card-json-1","edited_detail":null})");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(text_at(refused.json(), {"error"}), "card card-json-1 is already approved");
    EXPECT_EQ(desk(k, "POST", "/ipc/undo_card", R"({"card_id":"card-json-1"})").status, 200);
    EXPECT_TRUE(listed().contains("card-json-1:undone"));
    EXPECT_EQ(desk(k, "POST", "/ipc/edit_card", R"({"card_id":"card-json-1","edited_detail":null})").status,
              200);
    EXPECT_TRUE(listed().contains("card-json-1:edited"));
}

// A deck file stands in for the demo deck, its times written as the demo files write them; a file
// that is no deck stops the kernel before READY, so a test never runs on a deck it did not ask for.
TEST(DevKernelBrowser, DeckFileReplacesTheDemoDeck) {
    TempDir dir;
    const fs::path deck = dir.path() / "deck.json";
    write_file(deck,
               R"([{"id":"own-1","status":"pending","created_at":"@now-5m",)"
               R"("detail":{"type":"email_draft","body_html":"<a href=\"\u0001java\tscript:x\">a</a>"}}])");
    Kernel k(Env{{"BRELLWYN_DEV_KERNEL_DECK_FILE", deck.string()}});
    ASSERT_GT(k.port, 0);
    JsonValue cards = desk(k, "GET", "/ipc/get_morning_cards").json();
    ASSERT_TRUE(cards.is_array());
    // Exactly one card: the file takes the place of the demo deck and is not added to it.
    ASSERT_EQ(cards.as_array().size(), 1U);
    const JsonValue& card = cards.as_array()[0];
    EXPECT_EQ(text_at(card, {"id"}), "own-1");
    // The raw string above holds JSON escapes, which parsing turns into the byte 0x01 and a tab.
    // The kernel has to pass both on unchanged, so a deck file can put hostile markup before the
    // page. In the literal here the hex escape ends at the j, which is no hex digit.
    EXPECT_EQ(text_at(card, {"detail", "body_html"}), "<a href=\"\x01java\tscript:x\">a</a>");
    const long age = age_seconds(text_at(card, {"created_at"}));
    // "@now-5m" means five minutes before the kernel resolves it, 300 seconds. The upper limit of
    // 360 leaves a minute for the start and the request.
    EXPECT_GE(age, 5 * 60);
    EXPECT_LT(age, 6 * 60);

    const std::vector<std::pair<std::string, std::string>> refused = {
        {"not a list", R"({"id":"own-1"})"},
        {"not JSON", "[{"},
        {"an unknown reference", R"([{"id":"own-1","created_at":"@then"}])"},
    };
    for (const auto& [what, text] : refused) {
        SCOPED_TRACE(what);
        write_file(deck, text);
        // The kernel is a temporary, stopped at the end of this statement, before the next round
        // overwrites the deck file. Port 0 means that no start line came.
        EXPECT_EQ(Kernel(Env{{"BRELLWYN_DEV_KERNEL_DECK_FILE", deck.string()}}).port, 0);
    }
    EXPECT_EQ(Kernel(Env{{"BRELLWYN_DEV_KERNEL_DECK_FILE", (dir.path() / "missing.json").string()}}).port, 0);
}

TEST(DevKernelBrowser, SetupSourcesProvidersAndSignIn) {
    Kernel k(Env{{"BRELLWYN_DEV_KERNEL_SOURCE_STEP_MS", "50"},
                 {"BRELLWYN_DEV_KERNEL_REFUSE_SOURCE", "google-calendar"}});
    ASSERT_GT(k.port, 0);
    Session s = open_page(k);
    // Asks the kernel anew on each call, so the lambdas below see progress between two looks.
    auto status = [&] { return page_call(k, s, "GET", "/ipc/setup/status").json(); };
    // Returns a copy, since `st` goes away with the call. An unknown id gives a default value.
    auto source = [&](const std::string& id) {
        JsonValue st = status();
        for (const auto& src : st.find("sources")->as_array()) {
            if (text_at(src, {"id"}) == id) {
                return src;
            }
        }
        return JsonValue();
    };
    std::set<std::string> statuses;
    JsonValue first = status();
    for (const auto& src : first.find("sources")->as_array()) {
        statuses.insert(text_at(src, {"status"}));
    }
    // This list has to be taken before the retry below, which moves one of the sources out of its
    // error.
    EXPECT_EQ(statuses, (std::set<std::string>{"synced", "indexing", "pending", "paused", "error"}));
    EXPECT_FALSE(text_at(source("src-outlook"), {"error"}).empty());

    EXPECT_EQ(page_call(k, s, "POST", "/ipc/setup/sources/src-outlook/retry").status, 200);
    // The old error is gone as soon as the retry is accepted, not only when the source has synced.
    EXPECT_EQ(text_at(source("src-outlook"), {"error"}), "null");
    EXPECT_TRUE(eventually([&] { return text_at(source("src-outlook"), {"status"}) == "synced"; }));
    EXPECT_EQ(page_call(k, s, "POST", "/ipc/setup/sources/nope/retry").status, 404);

    Reply added =
        page_call(k, s, "POST", "/ipc/sources", R"({"provider":"files","account_label":"  /srv/share  "})");
    ASSERT_EQ(added.status, 200);
    const std::string id = text_at(added.json(), {"source", "id"});
    // The label is stored with its spaces. The kernel may ignore them when it judges whether a
    // label is blank, as in the last request to this route, but it must not rewrite the path.
    EXPECT_EQ(text_at(source(id), {"account_label"}), "  /srv/share  ");
    EXPECT_TRUE(eventually([&] { return text_at(source(id), {"status"}) == "synced"; }));
    EXPECT_EQ(
        page_call(k, s, "POST", "/ipc/sources", R"({"provider":"google-gmail","account_label":""})").status,
        200);
    Reply refused =
        page_call(k, s, "POST", "/ipc/sources", R"({"provider":"google-calendar","account_label":""})");
    // 422 is the refusal of a well-formed request, set up by the switch above, and 400 below is
    // for a blank label. An empty label is a mistake only for some providers: the Gmail source was
    // accepted with one.
    EXPECT_EQ(refused.status, 422);
    EXPECT_FALSE(text_at(refused.json(), {"error"}).empty());
    EXPECT_EQ(page_call(k, s, "POST", "/ipc/sources", R"({"provider":"files","account_label":"  "})").status,
              400);

    std::set<std::string> offered;
    JsonValue providers = page_call(k, s, "GET", "/ipc/providers").json();
    for (const auto& p : providers.find("providers")->as_array()) {
        offered.insert(text_at(p, {"id"}) + ":" + text_at(p, {"available"}));
    }
    EXPECT_TRUE(offered.contains("google-gmail:true") && offered.contains("outlook:false") &&
                offered.contains("slack:true"));

    // The sign-in is pending first, then succeeds.
    Reply start = page_call(k, s, "POST", "/ipc/wizard/oauth/start", R"({"provider":"google"})");
    const std::string state = text_at(start.json(), {"state_token"});
    // The address leads back to this kernel, so the sign-in runs without an outside account.
    EXPECT_TRUE(
        text_at(start.json(), {"auth_url"}).starts_with("http://127.0.0.1:" + std::to_string(k.port) + "/"));
    // Takes the kernel and session as arguments because the outcome cases further down each bring
    // their own. The token goes into the query without encoding, so it must consist of characters
    // that a URL allows.
    auto sign_in = [&](const Kernel& kk, const Session& ss, const std::string& token) {
        return page_call(kk, ss, "GET", "/ipc/wizard/oauth/status?state_token=" + token).json();
    };
    // This has to be the first question after the start; once the sign-in has succeeded the
    // pending state cannot be seen any more.
    EXPECT_EQ(text_at(sign_in(k, s, state), {"status"}), "pending");
    EXPECT_TRUE(eventually([&] { return text_at(sign_in(k, s, state), {"status"}) == "success"; }));
    EXPECT_EQ(text_at(sign_in(k, s, state), {"account_email"}), "demo@northstar.example");

    struct Outcome {
        std::string oauth;
        std::string status, email, error;
    };
    // "<absent>" demands that the field is left out altogether; a null would read "null" and fail.
    // Success without an address and an error without a text are both legal answers that the page
    // has to cope with.
    const std::vector<Outcome> outcomes = {
        {"success_no_email", "success", "<absent>", "<absent>"},
        {"error", "error", "<absent>", "access_denied: the account refused the sign-in"},
        {"error_no_text", "error", "<absent>", "<absent>"},
        {"pending", "pending", "<absent>", "<absent>"},
    };
    for (const auto& o : outcomes) {
        SCOPED_TRACE(o.oauth);
        // With the delay at "0" the first question already gets the final answer, so no polling is
        // needed here, and the "pending" row must stay pending in spite of it.
        Kernel other(Env{{"BRELLWYN_DEV_KERNEL_OAUTH", o.oauth}, {"BRELLWYN_DEV_KERNEL_OAUTH_MS", "0"}});
        Session os = open_page(other);
        std::string t = text_at(
            page_call(other, os, "POST", "/ipc/wizard/oauth/start", R"({"provider":"google"})").json(),
            {"state_token"});
        JsonValue reply = sign_in(other, os, t);
        EXPECT_EQ(text_at(reply, {"status"}), o.status);
        EXPECT_EQ(text_at(reply, {"account_email"}), o.email);
        EXPECT_EQ(text_at(reply, {"error"}), o.error);
    }

    // The status switches.
    Kernel odd(Env{{"BRELLWYN_DEV_KERNEL_SETUP", "error_no_text,downloading,not_ready"}});
    JsonValue st = desk(odd, "GET", "/ipc/setup/status").json();
    EXPECT_EQ(text_at(st, {"ready"}), "false");
    EXPECT_EQ(text_at(st, {"local_model", "downloading"}), "true");
    // Here the error field is present but null, which differs from a field left out.
    EXPECT_EQ(text_at(st.find("sources")->as_array().back(), {"error"}), "null");
    Kernel empty(Env{{"BRELLWYN_DEV_KERNEL_SETUP", "no_sources"}});
    // The list must be present and empty. A missing one would make `find` return a null pointer,
    // which is followed here without a test.
    EXPECT_TRUE(desk(empty, "GET", "/ipc/setup/status").json().find("sources")->as_array().empty());
}

TEST(DevKernelBrowser, ModelsPanelReadsRoutesWarningsAndVerdicts) {
    Kernel k(Env{{"BRELLWYN_DEV_KERNEL_BYO_PROVIDERS", "anthropic,openai"},
                 {"BRELLWYN_DEV_KERNEL_ROUTE_FAIL", "triage"},
                 {"BRELLWYN_DEV_KERNEL_QUALITY", "unknown"}});
    ASSERT_GT(k.port, 0);
    Session s = open_page(k);
    // Compares the serialized list, so the order of the providers counts as well as their names.
    EXPECT_EQ(write_json(*page_call(k, s, "GET", "/ipc/wizard/model/state").json().find("byo_providers")),
              R"(["anthropic","openai"])");
    std::vector<std::string> warned;
    for (const char* role : {"executive", "critic", "triage", "research", "genapp", "extraction"}) {
        SCOPED_TRACE(role);
        Reply r = page_call(k, s, "GET", std::string("/ipc/model/routing/resolve?role=") + role);
        // One failing route must not affect the others: the loop carries on and expects 200 for
        // every role but this one.
        if (std::string(role) == "triage") {
            EXPECT_EQ(r.status, 503);
            EXPECT_FALSE(text_at(r.json(), {"error"}).empty());
            continue;
        }
        ASSERT_EQ(r.status, 200);
        // Collected in the order of the loop, which is the order that the expected list below has
        // to follow.
        if (text_at(r.json(), {"cost_warning"}) != "null") {
            warned.push_back(role);
        }
        if (std::string(role) == "executive") {
            // This role resolves to a cloud provider and is still missing from the expected
            // warnings, so the kind of a route does not by itself bring a cost warning.
            EXPECT_EQ(text_at(r.json(), {"kind"}), "cloud");
            EXPECT_EQ(text_at(r.json(), {"provider"}), "anthropic");
        }
    }
    EXPECT_EQ(warned, (std::vector<std::string>{"critic", "research", "genapp"}));
    JsonValue quality = page_call(k, s, "GET", "/ipc/model/quality").json();
    // Without this check an empty list would let the loop below pass without having looked at a
    // single verdict.
    ASSERT_FALSE(quality.find("models")->as_array().empty());
    for (const auto& m : quality.find("models")->as_array()) {
        EXPECT_EQ(text_at(m, {"verdict"}), "unknown");
    }
}

}  // namespace
