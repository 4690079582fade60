// The reference for the page-level round trip: `kernel_get` of a route on the kernel that a running
// shell started, found through its auth.json, timed call by call on this thread.
//
//   bench_direct_kernel_get <auth.json> <route> <calls> [batch] [pause_us]
//
// Prints "direct <median us> <p99 us> <failures> <batch mean us>": the last is the median of the
// mean call of each `batch` calls (200 unless given), which is how the page's calls are timed.
// With `pause_us`, each call waits that long first (untimed), as the page's calls come spaced: a
// call to a kernel that has gone idle pays the wake-up of its threads and of ours.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/request_bodies.h"
#include "core/json.h"
#include "sidecar/kernel_client.h"
#include "sidecar/sidecar_handle.h"

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        fmt::print(stderr, "usage: bench_direct_kernel_get <auth.json> <route> <calls> [batch] [pause_us]\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    auto auth = brellwyn::core::parse_json(text.str());
    const auto* port = auth ? auth->find("port") : nullptr;
    const auto* token = auth ? auth->find("token") : nullptr;
    const auto* port_value =
        port && port->is_number() ? std::get_if<std::uint64_t>(&port->as_number().value) : nullptr;
    if (!port_value || !token || !token->is_string()) {
        fmt::print(stderr, "no port and token in {}\n", argv[1]);
        return 2;
    }
    // The client as the shell builds it for its kernel.
    brellwyn::sidecar::SidecarHandle handle;
    handle.base_url = fmt::format("http://127.0.0.1:{}", *port_value);
    handle.token = token->as_string();
    brellwyn::core::HttpClientOptions options;
    options.request_timeout = std::chrono::milliseconds(30000);
    options.proxy = brellwyn::core::ProxyUse::Never;
    auto client = brellwyn::core::HttpClient::create(options);
    if (!client) {
        fmt::print(stderr, "client: {}\n", client.error());
        return 2;
    }
    handle.client = *client;
    const int calls = std::stoi(argv[3]);
    const std::size_t batch = argc >= 5 ? std::stoul(argv[4]) : 200;
    const std::chrono::microseconds pause(argc == 6 ? std::stol(argv[5]) : 0);
    std::vector<double> samples;
    int failures = 0;
    for (int i = 0; i < calls; ++i) {
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        const auto start = std::chrono::steady_clock::now();
        auto reply = brellwyn::sidecar::kernel_get<brellwyn::commands::CountBody>(handle, argv[2]);
        samples.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        failures += reply ? 0 : 1;
    }
    std::vector<double> batch_means;
    for (std::size_t from = 0; batch > 0 && from + batch <= samples.size(); from += batch) {
        double sum = 0;
        for (std::size_t i = from; i < from + batch; ++i) sum += samples[i];
        batch_means.push_back(sum / static_cast<double>(batch));
    }
    std::sort(batch_means.begin(), batch_means.end());
    const double batch_mean = batch_means.empty() ? 0 : batch_means[batch_means.size() / 2];
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
    };
    fmt::print("direct {:.1f} {:.1f} {} {:.1f}\n", at(0.5), at(0.99), failures, batch_mean);
    return failures == 0 ? 0 : 1;
}
