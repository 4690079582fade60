#include "sidecar/sidecar_handle.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/runtime.h"
#include "sidecar/auth_handoff.h"
#include "sidecar/line_reader.h"
#include "sidecar/ready_line.h"

namespace brellwyn::sidecar {

namespace {

// The READY hand-over: the standard-output reader parses the first READY line and sends the outcome,
// spawn receives it. Once spawn has stopped waiting, the reader drops later READY lines instead of
// piling them up.
struct ReadyChannel {
    core::BlockingQueue<std::expected<ReadyInfo, std::string>> queue;
    std::atomic<bool> receiver_gone{false};
};

// Reads a READY line to its end, however long, and logs it masked part by part: only the parse's
// own state is kept, never the line. False when the output ended inside the line; it is then no
// READY line and is not handed over.
bool read_ready_line(LineReader& reader, LineReader::Result first, const core::SharedLog& log,
                     std::expected<ReadyInfo, std::string>& outcome) {
    ReadyLineParser parser;
    LineReader::Result part = std::move(first);
    for (;;) {
        std::string masked = parser.feed(part.line);
        if (!part.continues) {
            masked += parser.finish();
            core::log_line(log, k_tag_stdout, masked);
            outcome = parser.result();
            return true;
        }
        if (!masked.empty()) core::log_line(log, k_tag_stdout, masked);
        part = reader.next_line();
        if (part.status != LineReader::Status::Line) {
            core::log_line(log, k_tag_stdout, parser.finish());
            return false;
        }
    }
}

void sidecar_stdout_reader(os::UniqueHandle fd, std::shared_ptr<ReadyChannel> channel,
                           const std::shared_ptr<std::atomic<bool>>& alive, core::SharedLog log,
                           const std::shared_ptr<KernelChild>& child) {
    LineReader reader(fd);
    for (;;) {
        LineReader::Result next = reader.next_line();
        if (next.status != LineReader::Status::Line) {
            break;
        }
        if (is_ready_line(next.line)) {
            std::expected<ReadyInfo, std::string> outcome;
            if (!read_ready_line(reader, std::move(next), log, outcome)) break;
            if (!channel->receiver_gone.load()) {
                channel->queue.push(std::move(outcome));
            }
        } else {
            core::log_line(log, k_tag_stdout, next.line);
        }
    }
    fd.reset();
    alive->store(false);
    core::log_line(log, k_tag_shell, "sidecar stdout closed (process exited)");
    channel->queue.close_sending();
    channel.reset();
    log = core::SharedLog();
    // The output usually ends with the kernel: reap it as soon as it has ended.
    child->reap_once_ended();
}

void sidecar_stderr_reader(os::UniqueHandle fd, const core::SharedLog& log) {
    LineReader reader(fd);
    for (;;) {
        LineReader::Result next = reader.next_line();
        if (next.status != LineReader::Status::Line) {
            break;
        }
        core::log_line(log, k_tag_stderr, next.line);
    }
}

// Marks the READY channel as no longer read when spawn returns, on every path.
struct StopReceiving {
    std::shared_ptr<ReadyChannel> channel;
    ~StopReceiving() { channel->receiver_gone.store(true); }
};

}  // namespace

std::expected<StartedKernel, std::string> SidecarHandle::spawn(const std::filesystem::path& exe,
                                                               const std::string& db,
                                                               const std::filesystem::path& log_path,
                                                               const std::filesystem::path& data_dir,
                                                               const SpawnOptions& options) {
    core::SharedLog log = core::SharedLog::open(log_path);
    core::log_line(log, k_tag_shell, fmt::format("spawn exe={} db={}", exe.string(), db));

    os::ChildProcessOptions child_options;
    child_options.program = exe;
    child_options.arguments = {"--db-path", db, "--seed-demo"};
    child_options.stdin_mode = os::StdioMode::Inherit;
    child_options.stdout_mode = os::StdioMode::Pipe;
    child_options.stderr_mode = os::StdioMode::Pipe;
    child_options.when_parent_dies = os::WhenParentDies::KillChild;
    auto started = os::spawn_child(child_options);
    if (!started) {
        return std::unexpected(fmt::format("failed to spawn sidecar: {}", started.error().display()));
    }
    std::optional<os::UniqueHandle> out = started->take_stdout();
    std::optional<os::UniqueHandle> err = started->take_stderr();
    auto child = std::make_shared<KernelChild>(std::move(*started));

    // A kernel that cannot be used is stopped on every failure path below: no handle will be
    // stored for it, so nothing could reach it later.
    if (options.on_child_started && !options.on_child_started(child)) {
        child->terminate();
        return std::unexpected(std::string("sidecar start cancelled"));
    }
    if (!out) {
        child->terminate();
        return std::unexpected(std::string("sidecar stdout missing"));
    }

    auto channel = std::make_shared<ReadyChannel>();
    StopReceiving stop_receiving{channel};
    auto alive = std::make_shared<std::atomic<bool>>(true);
    try {
        if (err) {
            std::thread(sidecar_stderr_reader, std::move(*err), log).detach();
        }
        std::thread(sidecar_stdout_reader, std::move(*out), channel, alive, log, child).detach();
    } catch (const std::system_error& e) {
        child->terminate();
        return std::unexpected(fmt::format("failed to start a sidecar reader thread: {}", e.what()));
    }

    // While the kernel starts: its client's library, which a failure here reports when the client
    // is made below.
    (void)core::HttpClient::prepare();
    auto line = channel->queue.pop_within(options.ready_wait);
    if (!line) {
        child->terminate();
        const std::string text = ready_timeout_text();
        core::log_line(log, k_tag_shell, text);
        return std::unexpected(text);
    }
    auto& ready = *line;
    if (!ready) {
        child->terminate();
        return std::unexpected(std::move(ready.error()));
    }
    if (auto handed = auth_handoff(data_dir, ready->port, ready->token); !handed) {
        core::log_line(log, k_tag_shell, fmt::format("auth_handoff: {}", handed.error()));
    }

    core::HttpClientOptions client_options;
    client_options.request_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(k_request_timeout);
    // A proxy from the environment would receive every kernel request and its token.
    client_options.proxy = core::ProxyUse::Never;
    auto client = core::HttpClient::create(client_options);
    if (!client) {
        child->terminate();
        return std::unexpected(fmt::format("http client build: {}", client.error()));
    }

    auto handle = std::make_shared<SidecarHandle>();
    handle->base_url = fmt::format("http://127.0.0.1:{}", ready->port);
    handle->token = std::move(ready->token);
    handle->client = std::move(*client);
    handle->alive = std::move(alive);
    return StartedKernel{.handle = std::move(handle), .process = std::move(child)};
}

}  // namespace brellwyn::sidecar
