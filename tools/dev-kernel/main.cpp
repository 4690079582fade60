// brellwyn-sidecar (development kernel): a stand-in for the kernel that keeps the shell's and the
// page's contract with demo data held in memory. It is started as
//
//   brellwyn-sidecar --db-path <path> [--seed-demo] [--ui-dir <folder>]
//
// binds 127.0.0.1 on a free port and prints "BRELLWYN_SIDECAR_READY port=<port> token=<token>" with a
// fresh random token. The desktop routes under /ipc/ answer requests that carry that token in
// X-Brellwyn-Token; the web application at /ui/ gets a session cookie, with which the page's own
// requests are answered (those that change something only with the page's X-CSRF-Token).
// README.md beside this file holds the route and switch tables. The database path is unused.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "kernel.h"

#if defined(__SANITIZE_THREAD__)
// Debian's cpp-httplib is a prebuilt library without thread-sanitizer instrumentation, so the
// sanitizer cannot see its synchronisation and reports its internals. The shell's own code is
// instrumented and checked as usual.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }
#endif

#ifndef BRELLWYN_UI_DIST_DIR
#define BRELLWYN_UI_DIST_DIR ""
#endif

namespace {

using namespace devkernel;

constexpr std::string_view k_usage =
    "usage: brellwyn-sidecar --db-path <path> [--seed-demo] [--ui-dir <folder>]\n"
    "A development stand-in for the Brellwyn kernel: serves demo data on 127.0.0.1 and prints\n"
    "BRELLWYN_SIDECAR_READY port=<port> token=<token>. The web application is served at /ui/ from\n"
    "--ui-dir, by default the build's own output. tools/dev-kernel/README.md lists the routes and\n"
    "the BRELLWYN_DEV_KERNEL_* switches.\n";

void write_out(std::string_view text) {
    // The shell reads these lines; with its end of the pipe gone there is no one to tell.
    (void)std::fwrite(text.data(), 1, text.size(), stdout);
    (void)std::fflush(stdout);
}

Switches read_switches() {
    Switches sw;
    sw.download_duration = std::chrono::milliseconds(env_number("BRELLWYN_DEV_KERNEL_DOWNLOAD_MS", 4000));
    sw.source_step = std::chrono::milliseconds(env_number("BRELLWYN_DEV_KERNEL_SOURCE_STEP_MS", 1500));
    sw.oauth_delay = std::chrono::milliseconds(env_number("BRELLWYN_DEV_KERNEL_OAUTH_MS", 1000));
    sw.stream_gap = std::chrono::milliseconds(env_number("BRELLWYN_DEV_KERNEL_STREAM_GAP_MS", 40));
    sw.stream_deltas = env_number("BRELLWYN_DEV_KERNEL_STREAM_DELTAS", 0);
    sw.oauth = env("BRELLWYN_DEV_KERNEL_OAUTH").value_or("success");
    sw.setup = env_words("BRELLWYN_DEV_KERNEL_SETUP");
    sw.refuse_source = env("BRELLWYN_DEV_KERNEL_REFUSE_SOURCE").value_or("");
    sw.route_fail = env_words("BRELLWYN_DEV_KERNEL_ROUTE_FAIL");
    sw.quality = env("BRELLWYN_DEV_KERNEL_QUALITY").value_or("mixed");
    sw.undo = env("BRELLWYN_DEV_KERNEL_UNDO").value_or("stack");
    return sw;
}

void seed(Kernel& k, bool seed_demo) {
    k.updated_at = iso_time();
    k.demo = env("BRELLWYN_DEV_KERNEL_DEMO_MODE").value_or("1") != "0";
    std::string deck = env("BRELLWYN_DEV_KERNEL_DEMO_DECK").value_or("northstar");
    k.demo_deck = deck == "none" ? std::nullopt : std::optional<std::string>(deck);
    if (env("BRELLWYN_DEV_KERNEL_COMPLETED").value_or("0") != "0") {
        k.completed = true;
        k.completed_at = k.updated_at;
        k.current_step = "done";
    }
    if (auto providers = env_words("BRELLWYN_DEV_KERNEL_BYO_PROVIDERS"); !providers.empty()) {
        k.byo_providers = providers;
        k.choice = "byo";
    }
    if (seed_demo) {
        auto deck_file = env("BRELLWYN_DEV_KERNEL_DECK_FILE");
        k.cards = deck_file ? deck_from_file(*deck_file) : demo_deck();
        k.next_id = 100;
    }
    seed_setup(k);
    seed_chat(k);
}

}  // namespace

int main(int argc, char** argv) {
    (void)std::signal(SIGPIPE, SIG_IGN);
    bool seed_demo = false;
    std::optional<std::string> db_path;
    std::string ui_dir = BRELLWYN_UI_DIST_DIR;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            write_out(k_usage);
            return 0;
        }
        if (arg == "--seed-demo") {
            seed_demo = true;
        } else if (arg == "--db-path" && i + 1 < argc) {
            db_path = argv[++i];
        } else if (arg == "--ui-dir" && i + 1 < argc) {
            ui_dir = argv[++i];
        } else {
            write_err("brellwyn-sidecar: unexpected argument\n");
            write_err(k_usage);
            return 2;
        }
    }
    if (!db_path) {
        write_err("brellwyn-sidecar: --db-path is required\n");
        write_err(k_usage);
        return 2;
    }

    if (env("BRELLWYN_DEV_KERNEL_EXIT_AT_ONCE")) {
        return static_cast<int>(env_number("BRELLWYN_DEV_KERNEL_EXIT_AT_ONCE", 1));
    }

    Kernel kernel;
    kernel.sw = read_switches();
    seed(kernel, seed_demo);
    const Faults faults(env("BRELLWYN_DEV_KERNEL_FAULTS").value_or(""));
    const std::string token = random_hex(24);
    Access access(token, ui_dir);

    httplib::Server server;
    // Each open connection holds a worker while it idles between requests, and each event stream
    // one while it runs, so the pool is wide and idle connections are let go soon; otherwise a
    // burst of clients waits for the keep-alive timeout. Its workers start as they are needed.
    server.new_task_queue = [] { return make_worker_pool(128); };
    server.set_keep_alive_timeout(1);
    // The shell keeps its connection for as many calls as it makes; cpp-httplib's default of five
    // would have it reconnect every fifth call.
    server.set_keep_alive_max_count(100'000);
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        write_err("[dev-kernel] " + req.method + " " + req.path + "\n");
        if (access.refuse(req, res)) {
            return httplib::Server::HandlerResponse::Handled;
        }
        const Fault* fault = faults.find(req.path);
        if (fault != nullptr && apply_reply_fault(*fault, res)) {
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    access.add_routes(server);
    add_wizard_routes(server, kernel);
    add_model_routes(server, kernel);
    add_card_routes(server, kernel);
    add_setup_routes(server, kernel);
    add_chat_routes(server, kernel, faults);
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty() && !res.has_header("X-Dev-Kernel-Fault")) {
            reply_error(res, res.status, res.status == 404 ? "no such route" : "request refused");
        }
    });

    // The library listens with a backlog of 5, which drops connections of a burst of clients and
    // leaves them to the kernel's slow SYN retries; the listening socket gets a full backlog below.
    int listen_fd = -1;
    server.set_socket_options([&listen_fd](socket_t sock) {
        httplib::default_socket_options(sock);
        // Accepted connections inherit this; without it small replies wait for delayed ACKs.
        int one = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        listen_fd = sock;
    });
    int port = server.bind_to_any_port("127.0.0.1");
    if (port < 0) {
        write_err("brellwyn-sidecar: cannot bind 127.0.0.1\n");
        return 1;
    }
    access.set_port(port);
    {
        std::lock_guard lock(kernel.mutex);
        kernel.port = port;
    }
    if (listen_fd >= 0) {
        ::listen(listen_fd, SOMAXCONN);
    }

    if (auto text = env("BRELLWYN_DEV_KERNEL_STDERR")) {
        write_err(*text + "\n");
    }
    if (auto text = env("BRELLWYN_DEV_KERNEL_BEFORE_READY")) {
        write_out(*text + "\n");
    }
    if (long n = env_number("BRELLWYN_DEV_KERNEL_LONG_LINE", 0); n > 0) {
        write_out(std::string(static_cast<std::size_t>(n), 'x') + "\n");
    }
    if (long n = env_number("BRELLWYN_DEV_KERNEL_FLOOD", 0); n > 0) {
        std::string chunk;
        for (long i = 0; i < n; ++i) {
            chunk += "flood line " + std::to_string(i) + "\n";
            if (chunk.size() > 65536) {
                write_out(chunk);
                chunk.clear();
            }
        }
        write_out(chunk);
    }
    if (env("BRELLWYN_DEV_KERNEL_EXIT_BEFORE_READY")) {
        return static_cast<int>(env_number("BRELLWYN_DEV_KERNEL_EXIT_BEFORE_READY", 1));
    }
    if (env("BRELLWYN_DEV_KERNEL_NO_READY")) {
        for (;;) {
            pause();
        }
    }
    std::string ready = "BRELLWYN_SIDECAR_READY port=" + std::to_string(port) + " token=" + token;
    if (auto custom = env("BRELLWYN_DEV_KERNEL_READY_LINE")) {
        ready = *custom;
        auto fill = [&](std::string_view key, const std::string& value) {
            for (auto at = ready.find(key); at != std::string::npos;
                 at = ready.find(key, at + value.size())) {
                ready.replace(at, key.size(), value);
            }
        };
        fill("{port}", std::to_string(port));
        fill("{token}", token);
        // Long lines do not fit in one environment variable: "{pad:<n>}" stands for n letters.
        for (auto at = ready.find("{pad:"); at != std::string::npos; at = ready.find("{pad:", at)) {
            const auto close = ready.find('}', at);
            if (close == std::string::npos) break;
            const std::size_t n = std::strtoull(ready.c_str() + at + 5, nullptr, 10);
            ready.replace(at, close + 1 - at, std::string(n, 'x'));
            at += n;
        }
    }
    write_out(ready + "\n");
    if (auto text = env("BRELLWYN_DEV_KERNEL_AFTER_READY")) {
        write_out(*text + "\n");
    }
    if (env("BRELLWYN_DEV_KERNEL_EXIT_AFTER_READY")) {
        return static_cast<int>(env_number("BRELLWYN_DEV_KERNEL_EXIT_AFTER_READY", 0));
    }
    if (env("BRELLWYN_DEV_KERNEL_INVALID_UTF8")) {
        write_out("bad \xc3\x28 bytes\n");
    }
    if (env("BRELLWYN_DEV_KERNEL_CLOSE_STDOUT")) {
        (void)std::fclose(stdout);
        ::close(1);
    }
    return server.listen_after_bind() ? 0 : 1;
}
