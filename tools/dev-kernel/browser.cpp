// The browser side: the web application at /ui/ with a per-session page token, its assets, and
// the check of every request (the desktop token, or the session cookie with X-CSRF-Token).
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/mime.h"
#include "kernel.h"

namespace devkernel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_cookie = "brellwyn_session";
constexpr std::string_view k_placeholder = "__CSRF_TOKEN__";
// The policy of the desktop window, so the page meets the same limits in a browser tab.
constexpr const char* k_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

bool starts_with_path(std::string_view path, std::string_view prefix) {
    return path == prefix || (path.starts_with(prefix) && path[prefix.size()] == '/');
}

std::optional<std::string> cookie_value(const Req& req, std::string_view name) {
    for (std::size_t n = 0; n < req.get_header_value_count("Cookie"); ++n) {
        std::string header = req.get_header_value("Cookie", n);
        std::string_view rest = header;
        while (!rest.empty()) {
            auto semi = rest.find(';');
            std::string_view pair = rest.substr(0, semi);
            rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
            while (!pair.empty() && pair.front() == ' ') {
                pair.remove_prefix(1);
            }
            auto eq = pair.find('=');
            if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
                return std::string(pair.substr(eq + 1));
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether a path below /ui/ names the page itself: its last segment is empty or index.html. The
// library's mount point would serve the file as it is, without the session's page token.
bool names_the_page(std::string_view path) {
    const std::string_view last = path.substr(path.rfind('/') + 1);
    return last.empty() || last == "index.html";
}

}  // namespace

Access::Access(std::string desktop_token, std::string ui_dir)
    : m_token(std::move(desktop_token)), m_ui_dir(std::move(ui_dir)) {}

bool Access::host_ok(const Req& req) const {
    // Only this machine's names: a page of another site whose name is rebound to 127.0.0.1 sends
    // its own name here and is refused.
    std::string host = req.get_header_value("Host");
    std::string port = ":" + std::to_string(m_port);
    return host == "127.0.0.1" + port || host == "localhost" + port;
}

std::optional<std::string> Access::session_of(const Req& req) {
    auto id = cookie_value(req, k_cookie);
    if (!id) {
        return std::nullopt;
    }
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(*id);
    if (it == m_sessions.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool Access::refuse(const Req& req, Res& res) {
    const std::string& path = req.path;
    if (starts_with_path(path, "/ui") || starts_with_path(path, "/assets") ||
        starts_with_path(path, "/oauth")) {
        if (!host_ok(req)) {
            reply_error(res, 403, "unexpected Host header");
            return true;
        }
        // The library opens files by C string: a NUL would cut the name short of what was asked.
        if (path.find('\0') != std::string::npos) {
            reply_error(res, 404, "no such file");
            return true;
        }
        // The page and its files carry no data of the user. The page is answered here, before the
        // library's mount point would serve index.html as it is.
        if (path.starts_with("/ui/") && names_the_page(path) &&
            (req.method == "GET" || req.method == "HEAD")) {
            serve_page(req, res);
            return true;
        }
        return false;
    }
    std::string token = req.get_header_value("X-Brellwyn-Token");
    if (!token.empty() && same_secret(token, m_token)) {
        return false;
    }
    auto page_token = session_of(req);
    if (!page_token) {
        bool had_cookie = cookie_value(req, k_cookie).has_value();
        reply_error(res, 401,
                    had_cookie ? "unknown session: reload /ui/" : "missing or wrong X-Brellwyn-Token");
        return true;
    }
    if (!host_ok(req)) {
        reply_error(res, 403, "unexpected Host header");
        return true;
    }
    if (req.method != "GET" && req.method != "HEAD") {
        std::string csrf = req.get_header_value("X-CSRF-Token");
        if (csrf.empty()) {
            reply_error(res, 403, "missing X-CSRF-Token");
            return true;
        }
        if (!same_secret(csrf, *page_token)) {
            reply_error(res, 403, "wrong X-CSRF-Token");
            return true;
        }
    }
    return false;
}

void Access::serve_page(const Req& req, Res& res) {
    auto page = read_file(fs::path(m_ui_dir) / "index.html");
    if (m_ui_dir.empty() || !page) {
        reply_error(res, 503, "the web application is not built: no index.html in '" + m_ui_dir + "'");
        return;
    }
    // A tab that already holds a session keeps it, so two tabs share one page token.
    std::string id;
    std::string page_token;
    if (auto existing = cookie_value(req, k_cookie)) {
        std::lock_guard lock(m_mutex);
        if (auto it = m_sessions.find(*existing); it != m_sessions.end()) {
            id = it->first;
            page_token = it->second;
        }
    }
    if (id.empty()) {
        id = random_hex(24);
        page_token = random_hex(24);
        std::lock_guard lock(m_mutex);
        m_sessions[id] = page_token;
    }
    for (auto at = page->find(k_placeholder); at != std::string::npos;
         at = page->find(k_placeholder, at + page_token.size())) {
        page->replace(at, k_placeholder.size(), page_token);
    }
    res.set_header("Set-Cookie", std::string(k_cookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Security-Policy", k_policy);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(*page, "text/html; charset=utf-8");
}

void Access::add_routes(httplib::Server& server) {
    // The files of the build, below /ui/ and at /assets/ (where the page's own references point),
    // from the library's mount points: they refuse a path that climbs out of the folder.
    const httplib::Headers headers = {{"X-Content-Type-Options", "nosniff"},
                                      {"Content-Security-Policy", k_policy}};
    if (!m_ui_dir.empty()) {
        (void)server.set_mount_point("/ui/", m_ui_dir, headers);
        (void)server.set_mount_point("/assets/", (fs::path(m_ui_dir) / "assets").string(), headers);
    }
    for (const brellwyn::core::MediaType& entry : brellwyn::core::media_types()) {
        server.set_file_extension_and_mimetype_mapping(std::string(entry.extension.substr(1)),
                                                       std::string(entry.type));
    }
    server.set_file_request_handler([](const Req&, Res& res) {
        if (!res.has_header("Content-Type")) res.set_header("Content-Type", "application/octet-stream");
    });
    server.Get("/ui", [](const Req&, Res& res) { res.set_redirect("/ui/"); });
    // Any other path below /ui/ is the page (the page has no routes of its own).
    server.Get(R"(/ui/(.*))", [this](const Req& req, Res& res) { serve_page(req, res); });
    server.Get(R"(/assets/(.*))", [](const Req&, Res& res) { reply_error(res, 404, "no such file"); });
}

}  // namespace devkernel
