// The round trip of get_pending_count through dispatch_command to the dev-kernel, against a direct
// GET of the same route on the same client, in one run. Prints the median and the 99th percentile
// of each and their ratio.
//
//   commands_bench [calls] [--local-server]
//
// calls is 10000 by default. --local-server answers from an in-process stand-in on 127.0.0.1 with
// TCP_NODELAY instead of the dev-kernel process, which shows the dispatcher's own cost when the
// kernel's replies are not held back by Nagle's algorithm.
//
// What the dispatch adds over the direct GET is two thread wake-ups (caller to worker, worker back
// to the caller), tens of microseconds each on a busy machine. This loop asks again as soon as an
// answer is in, so the worker is still awake from its last task and the first wake-up is saved;
// the page's calls come a WebKit round trip apart (bench/page), within the worker's watch too.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/request_bodies.h"
#include "fake_shell_app.h"
#include "recording_kernel.h"
#include "sidecar/kernel_client.h"
#include "sidecar/sidecar_handle.h"

namespace {

using Clock = std::chrono::steady_clock;
using brellwyn::commands::testing::FakeShellApp;

struct Figures {
    double median_us = 0;
    double p99_us = 0;
};

Figures figures(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
    };
    return {at(0.5), at(0.99)};
}

// Standard error goes to /dev/null until restore(), to the process's end if it is never called:
// the kernel's reader thread may still write its last line while the process exits.
class QuietStderr {
public:
    QuietStderr() : m_saved(::dup(2)) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, 2);
            ::close(null);
        }
    }
    void restore() {
        if (m_saved >= 0) {
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
        }
    }

private:
    int m_saved;
};

}  // namespace

int main(int argc, char** argv) {
    int calls = 10000;
    bool local_server = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--local-server") {
            local_server = true;
        } else {
            calls = std::stoi(arg);
        }
    }
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("brellwyn-commands-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::optional<QuietStderr> quiet;  // never restored once the kernel runs
    std::unique_ptr<brellwyn::commands::testing::RecordingKernel> stand_in;
    std::shared_ptr<brellwyn::sidecar::SidecarHandle> handle;
    std::shared_ptr<brellwyn::sidecar::KernelChild> process;
    if (local_server) {
        stand_in = std::make_unique<brellwyn::commands::testing::RecordingKernel>();
        stand_in->reply_for("/ipc/get_pending_count", 200, R"({"count":6})");
        handle = stand_in->handle();
    } else {
        // The shell forwards every kernel line to standard error (one per request here); they are
        // in sidecar.log as well, so standard error goes to /dev/null while the kernel runs and
        // the bench prints only its figures.
        quiet.emplace();
        auto spawned = brellwyn::sidecar::SidecarHandle::spawn(
            BRELLWYN_DEV_KERNEL, (dir / "brellwyn.db").string(), dir / "sidecar.log", dir);
        if (!spawned) {
            quiet->restore();
            (void)std::fprintf(stderr, "dev-kernel did not start: %s\n", spawned.error().c_str());
            return 2;
        }
        handle = spawned->handle;
        process = spawned->process;
    }
    FakeShellApp app;
    app.map.put_shared_state(handle);
    const auto& kernel = *handle;

    std::vector<double> through_dispatch;
    std::vector<double> direct;
    std::vector<double> inline_run;
    through_dispatch.reserve(static_cast<std::size_t>(calls));
    direct.reserve(static_cast<std::size_t>(calls));
    int failures = 0;
    // Alternate blocks of both, so that drift of the machine touches both alike.
    const int block = 500;
    for (int done = 0; done < calls; done += block) {
        const int n = std::min(block, calls - done);
        for (int i = 0; i < n; ++i) {
            const auto start = Clock::now();
            const auto answer = brellwyn::commands::testing::call_command(app, "get_pending_count");
            through_dispatch.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            failures += answer ? 0 : 1;
        }
        // The same command steps on the calling thread, without the task hand-off: what the
        // dispatcher's own work costs apart from the thread switch.
        const auto* entry = brellwyn::commands::find_command("get_pending_count");
        for (int i = 0; i < n; ++i) {
            const auto start = Clock::now();
            brellwyn::commands::CommandCall call{
                "get_pending_count", brellwyn::core::JsonValue(brellwyn::core::JsonObject{}), {}};
            const auto answer = brellwyn::commands::run_command(app, *entry, call);
            inline_run.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            failures += answer ? 0 : 1;
        }
        for (int i = 0; i < n; ++i) {
            const auto start = Clock::now();
            const auto reply =
                brellwyn::sidecar::kernel_get<brellwyn::commands::CountBody>(kernel, "ipc/get_pending_count");
            direct.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            failures += reply ? 0 : 1;
        }
        // The stand-in keeps every request; drop them so memory stays flat.
        if (stand_in) (void)stand_in->take_requests();
    }
    // Standard error stays quiet to the end: the kernel's last lines may still come after its stop.
    if (process) process->terminate();
    std::error_code ignored;
    fs::remove_all(dir, ignored);

    const Figures d = figures(through_dispatch);
    const Figures g = figures(direct);
    const Figures r = figures(inline_run);
    const double ratio = d.median_us / g.median_us;
    fmt::print("get_pending_count against {}, {} calls each ({} failed)\n",
               local_server ? "the in-process stand-in" : "the dev-kernel", calls, failures);
    fmt::print("  dispatch_command round trip: median {:.1f} us, p99 {:.1f} us\n", d.median_us, d.p99_us);
    fmt::print("  run_command, calling thread: median {:.1f} us, p99 {:.1f} us\n", r.median_us, r.p99_us);
    fmt::print("  direct kernel_get:           median {:.1f} us, p99 {:.1f} us\n", g.median_us, g.p99_us);
    fmt::print("  ratio of medians {:.3f} (goal: at most 1.2, {}), ratio of p99 {:.3f}\n", ratio,
               ratio <= 1.2 ? "met" : "MISSED", d.p99_us / g.p99_us);
    // A missed goal is a figure, not a failed run; only calls that failed spoil the measurement.
    return failures == 0 ? 0 : 1;
}
