// Installer benchmark: ours against the reference tools on the same files, in one run, each
// measured 5 times (alternating which goes first) and compared by the median.
//   download_pack from the local release server   vs  curl -s -o
//   sha256_file                                   vs  openssl dgst -sha256
//   unpack_pack                                   vs  unzip -q -o
//   the whole run_bootstrap                       vs  curl, openssl dgst and unzip in sequence
// and the installed-pack path (the marker matches): the time to ready, both requests included.
//
//   bench_installer [--work DIR] [--runs 5] [--size-mib 256] [--download-only]
//
// Without --work the files go to a folder of its own under TMPDIR, removed at the end, so two runs
// on one machine do not meet; a --work folder is kept, pack included, for the next run.
// --download-only measures the download and the digest (the transfer's own share) alone.
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bootstrap/download.h"
#include "bootstrap/run.h"
#include "bootstrap/sha256.h"
#include "bootstrap/unpack.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace brellwyn;
using Seconds = std::chrono::duration<double>;

int run_program(const std::vector<std::string>& argv, int* stdout_pipe = nullptr,
                pid_t* background = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int fds[2] = {-1, -1};
    if (stdout_pipe != nullptr) {
        if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (stdout_pipe != nullptr) {
        ::close(fds[1]);
        *stdout_pipe = fds[0];
    }
    if (spawned != 0) return -1;
    if (background != nullptr) {
        *background = pid;
        return 0;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Seconds time_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::steady_clock::now() - start;
}

// Processor time (user and system) of this process's threads, or of its waited-for children.
double cpu_seconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<Seconds> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2].count();
}

void remove_tree(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// What a run leaves behind, undone at its end and on every early stop.
struct Leftovers {
    fs::path own_folder;  // empty for a --work folder, which is kept
    pid_t server = -1;

    void clear() {
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
            server = -1;
        }
        if (!own_folder.empty()) remove_tree(std::exchange(own_folder, {}));
    }
};
Leftovers g_leftovers;

void check(bool ok, std::string_view what) {
    if (!ok) {
        (void)std::fprintf(stderr, "bench_installer: %.*s\n", static_cast<int>(what.size()), what.data());
        g_leftovers.clear();
        std::exit(1);
    }
}

// A new folder of this run's own under TMPDIR (the system's temporary folder without it).
fs::path make_own_folder() {
    std::string pattern = (fs::temp_directory_path() / "brellwyn-bench-installer-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "cannot make a folder under the temporary folder");
    return pattern;
}

// The 1-minute load average, to read beside the figures on a shared machine.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one.empty() ? std::string("unknown") : one;
}

struct Comparison {
    std::string name;
    std::vector<Seconds> ours;
    std::vector<Seconds> reference;
    double target;
    // Processor time of each side: on a shared machine it moves far less than the wall time.
    std::vector<Seconds> ours_cpu;
    std::vector<Seconds> reference_cpu;
};

}  // namespace

int main(int argc, char** argv) {
    fs::path work;
    int runs = 5;
    int size_mib = 256;
    bool download_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--download-only") {
            download_only = true;
            continue;
        }
        check(i + 1 < argc, "an option without its value");
        if (arg == "--work")
            work = argv[++i];
        else if (arg == "--runs")
            runs = std::stoi(argv[++i]);
        else if (arg == "--size-mib")
            size_mib = std::stoi(argv[++i]);
        else
            check(false, "unknown option");
    }
    if (work.empty()) {
        work = make_own_folder();
        g_leftovers.own_folder = work;
    }
    fs::create_directories(work);
    const std::string load_at_start = load_average();
    const fs::path release = work / "release";
    const fs::path pack = release / "packs" / "sidecar-core.zip";
    fs::create_directories(pack.parent_path());
    if (!fs::exists(pack)) {
        std::printf("making a %d MiB pack...\n", size_mib);
        check(run_program({"python3", BRELLWYN_BENCH_PACK_SCRIPT, pack.string(), std::to_string(size_mib)}) ==
                  0,
              "cannot make the pack");
    }
    const std::string sha = bootstrap::sha256_file(pack).value();

    // The release server on a free port.
    int server_out = -1;
    pid_t server = -1;
    check(run_program({BRELLWYN_RELEASE_SERVER_BIN, "--root", release.string(), "--port", "0", "--quiet"},
                      &server_out, &server) == 0,
          "cannot start the release server");
    g_leftovers.server = server;
    std::string line;
    char c;
    while (::read(server_out, &c, 1) == 1 && c != '\n') line += c;
    const std::string base = line.substr(line.find("http://"));
    const std::string pack_url = base + "/packs/sidecar-core.zip";

    // A signed manifest naming the pack.
    const fs::path keys = work / "keys";
    fs::create_directories(keys);
    if (!fs::exists(keys / "release.key")) {
        check(run_program({"minisign", "-G", "-W", "-f", "-p", (keys / "release.pub").string(), "-s",
                           (keys / "release.key").string()}) == 0,
              "cannot make a key");
    }
    const fs::path manifest = release / "v0.7.3" / "manifest.json";
    fs::create_directories(manifest.parent_path());
    {
        std::ofstream out(manifest, std::ios::trunc);
        out << fmt::format(
            R"({{"manifest_version":1,"shell_version":"0.7.3","packs":{{"sidecar-core":{{"version":"1.0.0",)"
            R"("required":true,"platform":"linux-x86_64","url":"{}","sha256":"{}","size_bytes":{},)"
            R"("unpack_dir":"runtime/brellwyn-core"}}}}}})",
            pack_url, sha, fs::file_size(pack));
    }
    check(
        run_program({"minisign", "-S", "-s", (keys / "release.key").string(), "-m", manifest.string()}) == 0,
        "cannot sign");
    std::ifstream key_in(keys / "release.pub");
    const std::string public_key((std::istreambuf_iterator<char>(key_in)), std::istreambuf_iterator<char>());
    const std::string manifest_url = bootstrap::manifest_url_for(base);

    core::HttpClientOptions client_options;
    client_options.request_timeout = std::chrono::seconds(30);
    client_options.proxy = core::ProxyUse::Never;
    auto client = core::HttpClient::create(client_options).value();
    bootstrap::BootstrapOptions run_options;
    run_options.proxy = core::ProxyUse::Never;
    run_options.request_timeout = std::chrono::seconds(120);  // the whole pack in one try

    const fs::path scratch = work / "scratch";
    // download_pack ends with the digest read back from the disk, so it is held against curl
    // followed by openssl dgst of the file curl wrote.
    Comparison download{"download_pack vs curl -s -o + openssl dgst", {}, {}, 0.60};
    std::vector<Seconds> curl_alone;
    Comparison digest{"sha256_file vs openssl dgst -sha256", {}, {}, 1.10};
    Comparison unpack{"unpack_pack vs unzip -q -o", {}, {}, 0.50};
    Comparison whole{"run_bootstrap vs curl + openssl + unzip", {}, {}, 1.15};
    std::vector<Seconds> installed;

    for (int r = 0; r < runs; ++r) {
        const bool ours_first = r % 2 == 0;
        auto pair = [&](Comparison& comparison, const std::function<void()>& prepare,
                        const std::function<void()>& ours, const std::function<void()>& reference) {
            for (int side = 0; side < 2; ++side) {
                prepare();
                const bool is_ours = (side == 0) == ours_first;
                const int who = is_ours ? RUSAGE_SELF : RUSAGE_CHILDREN;
                const double cpu_before = cpu_seconds(who);
                (is_ours ? comparison.ours : comparison.reference)
                    .push_back(time_of(is_ours ? ours : reference));
                (is_ours ? comparison.ours_cpu : comparison.reference_cpu)
                    .emplace_back(cpu_seconds(who) - cpu_before);
            }
        };
        const fs::path part = scratch / "dl" / "sidecar-core.part";
        pair(
            download,
            [&] {
                remove_tree(scratch);
                fs::create_directories(part.parent_path());
            },
            [&] {
                auto state = bootstrap::make_shared_bootstrap_state();
                check(bootstrap::download_pack(*client, pack_url, part, sha, state).has_value(),
                      "download failed");
            },
            [&] {
                const std::string zip = (scratch / "curl.zip").string();
                curl_alone.push_back(time_of(
                    [&] { check(run_program({"curl", "-s", "-o", zip, pack_url}) == 0, "curl failed"); }));
                check(run_program({"openssl", "dgst", "-sha256", zip}) == 0, "openssl failed");
            });
        pair(
            digest, [] {}, [&] { check(bootstrap::sha256_file(pack).value() == sha, "digest differs"); },
            [&] {
                check(run_program({"openssl", "dgst", "-sha256", pack.string()}) == 0, "openssl failed");
            });
        if (download_only) continue;
        pair(
            unpack,
            [&] {
                remove_tree(scratch);
                fs::create_directories(scratch);
            },
            [&] {
                check(bootstrap::unpack_pack(pack, scratch / "ours" / "pack").has_value(), "unpack failed");
            },
            [&] {
                check(run_program({"unzip", "-q", "-o", pack.string(), "-d", (scratch / "unzip").string()}) ==
                          0,
                      "unzip failed");
            });
        pair(
            whole,
            [&] {
                remove_tree(scratch);
                fs::create_directories(scratch);
            },
            [&] {
                auto state = bootstrap::make_shared_bootstrap_state();
                bootstrap::run_bootstrap({state, scratch / "data", manifest_url,
                                          bootstrap::signature_url_for(manifest_url), public_key},
                                         core::real_clock(), run_options);
                check(state->read([](const bootstrap::BootstrapState& s) { return s.phase; }) ==
                          bootstrap::BootstrapPhase::Ready,
                      "run did not reach ready");
            },
            [&] {
                const std::string zip = (scratch / "tools.zip").string();
                check(run_program({"curl", "-s", "-o", zip, pack_url}) == 0 &&
                          run_program({"openssl", "dgst", "-sha256", zip}) == 0 &&
                          run_program({"unzip", "-q", "-o", zip, "-d", (scratch / "tools").string()}) == 0,
                      "tools failed");
            });
        // The installed path: the data folder of the last whole run holds the marker. Measured from
        // the run's start to ready, so it also holds both requests: an upper bound of the time from
        // the manifest's arrival.
        {
            const bootstrap::BootstrapInputs inputs{bootstrap::make_shared_bootstrap_state(),
                                                    scratch / "data", manifest_url,
                                                    bootstrap::signature_url_for(manifest_url), public_key};
            if (!fs::exists(scratch / "data" / "runtime" / "brellwyn-core" / ".pack-manifest.json")) {
                bootstrap::run_bootstrap(inputs, core::real_clock(), run_options);
            }
            auto state = bootstrap::make_shared_bootstrap_state();
            std::chrono::steady_clock::time_point ready{};
            auto options = run_options;
            options.observer = [&](const bootstrap::BootstrapState& written) {
                if (written.phase == bootstrap::BootstrapPhase::Ready)
                    ready = std::chrono::steady_clock::now();
            };
            const auto start = std::chrono::steady_clock::now();
            bootstrap::run_bootstrap({state, scratch / "data", manifest_url,
                                      bootstrap::signature_url_for(manifest_url), public_key},
                                     core::real_clock(), options);
            check(ready != std::chrono::steady_clock::time_point{}, "installed path did not reach ready");
            installed.push_back(ready - start);
        }
    }
    const std::uintmax_t pack_mib = fs::file_size(pack) >> 20;
    remove_tree(scratch);
    g_leftovers.clear();

    std::printf("pack: %ju MiB; median of %d runs; load average %s at the start, %s at the end (%u cores)\n",
                pack_mib, runs, load_at_start.c_str(), load_average().c_str(),
                std::thread::hardware_concurrency());
    for (const Comparison* comparison : {&download, &digest, &unpack, &whole}) {
        if (comparison->ours.empty()) continue;
        const double ours = median(comparison->ours);
        const double reference = median(comparison->reference);
        std::printf("%-42s ours %.3f s, reference %.3f s, ratio %.2f (target <= %.2f) %s\n",
                    comparison->name.c_str(), ours, reference, ours / reference, comparison->target,
                    ours / reference <= comparison->target ? "met" : "MISSED");
        const double ours_cpu = median(comparison->ours_cpu);
        const double reference_cpu = median(comparison->reference_cpu);
        std::printf("%-42s ours %.3f s, reference %.3f s, ratio %.2f\n", "  processor time", ours_cpu,
                    reference_cpu, ours_cpu / reference_cpu);
    }
    // The transfer's own share is the try less one sha256_file of the same file.
    const double transfer = median(download.ours) - median(digest.ours);
    const double curl = median(curl_alone);
    std::printf("%-42s ours %.3f s, reference %.3f s, ratio %.2f (target <= 0.60) %s\n",
                "  transfer alone vs curl -s -o", transfer, curl, transfer / curl,
                transfer / curl <= 0.60 ? "met" : "MISSED");
    std::printf(
        "(the download's target is for a quiet machine; at a load of four times the cores it is 0.80)\n");
    if (installed.empty()) return 0;
    const double installed_ms = median(installed) * 1000;
    std::printf("%-42s %.1f ms, whole run including both requests (target <= 50 ms) %s\n",
                "installed pack to ready", installed_ms, installed_ms <= 50 ? "met" : "MISSED");
    return 0;
}
