#pragma once
// A stand-in kernel on 127.0.0.1 that records every request (method, target, headers, body) and
// answers with a reply the test sets; and a SidecarHandle that points at it.
#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/http.h"
#include "sidecar/sidecar_handle.h"

namespace brellwyn::commands::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::optional<std::string> token;
    std::optional<std::string> content_type;
    std::string body;
};

class RecordingKernel {
public:
    RecordingKernel() {
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(m_mutex);
            RecordedRequest r{req.method, req.target, std::nullopt, std::nullopt, req.body};
            if (req.has_header("X-Brellwyn-Token")) r.token = req.get_header_value("X-Brellwyn-Token");
            if (req.has_header("Content-Type")) r.content_type = req.get_header_value("Content-Type");
            m_requests.push_back(std::move(r));
            int status = m_status;
            std::string body = m_body;
            if (auto it = m_routes.find(req.path); it != m_routes.end()) std::tie(status, body) = it->second;
            const auto delay = m_delay;
            lock.unlock();
            if (delay.count() > 0) std::this_thread::sleep_for(delay);
            res.status = status;
            res.set_content(body, "application/json");
        };
        m_server.Get(".*", handler);
        m_server.Post(".*", handler);
        m_server.Delete(".*", handler);
        m_server.new_task_queue = [] { return new httplib::ThreadPool(160); };
        // Without it a reply's head and body wait on each other's acknowledgement (about 40 ms).
        m_server.set_tcp_nodelay(true);
        // The library listens with a backlog of 5; bursts of connections in the concurrency tests
        // would then wait for TCP retransmits, so the socket gets a deep backlog after binding.
        int listen_fd = -1;
        m_server.set_socket_options([&listen_fd](int fd) {
            int yes = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
            listen_fd = fd;
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (listen_fd >= 0) ::listen(listen_fd, 1024);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~RecordingKernel() { stop(); }

    void stop() {
        m_server.stop();
        if (m_thread.joinable()) m_thread.join();
    }
    void reply(int status, std::string body) {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_body = std::move(body);
    }
    // A reply for one path (without query), ahead of the default reply.
    void reply_for(std::string path, int status, std::string body) {
        std::lock_guard lock(m_mutex);
        m_routes[std::move(path)] = {status, std::move(body)};
    }
    // Every reply waits this long before it is sent.
    void delay_replies(std::chrono::milliseconds delay) {
        std::lock_guard lock(m_mutex);
        m_delay = delay;
    }
    std::vector<RecordedRequest> take_requests() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_requests, {});
    }
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // A handle as the watcher would publish it, with the kernel's 30-second client.
    std::shared_ptr<sidecar::SidecarHandle> handle(std::string token = "tok-123") const {
        auto h = std::make_shared<sidecar::SidecarHandle>();
        h->base_url = base_url();
        h->token = std::move(token);
        h->client = *core::HttpClient::create({std::chrono::seconds(30), core::ProxyUse::Never});
        h->alive = std::make_shared<std::atomic<bool>>(true);
        return h;
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    int m_status = 200;
    std::string m_body = "{}";
    std::vector<RecordedRequest> m_requests;
    std::map<std::string, std::pair<int, std::string>> m_routes;
    std::chrono::milliseconds m_delay{0};
};

}  // namespace brellwyn::commands::testing
