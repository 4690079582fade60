/*
 * Brings the core pack onto the disk: a run fetches and verifies the manifest, stops early when
 * the pack is already installed, and otherwise downloads a part file, unpacks it and writes the
 * marker. run_bootstrap drives these steps in order and records phase, attempt and error through
 * write_state, which also feeds the observer. Http failures of the manifest step and download
 * failures other than a hash mismatch are retried. g_running, guarded by its mutex, lists the
 * records being worked on: try_begin_run enters a record, and the RunTicket takes it out when the
 * spawned task ends.
 */
#include "bootstrap/run.h"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "bootstrap/download.h"
#include "bootstrap/errors.h"
#include "bootstrap/manifest.h"
#include "bootstrap/minisign.h"
#include "bootstrap/unpack.h"
#include "core/log.h"

namespace brellwyn::bootstrap {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// Back-off before the next try, indexed by the number of the try that has just failed.
constexpr std::array<std::chrono::milliseconds, 3> k_manifest_backoff{0ms, 3'000ms, 8'000ms};
// Entry n - 1 is the wait before try n: 2 s before try 2 and 5 s before try 3, while entry 0 is
// not used. k_max_attempts must not exceed the number of entries in either table, or the index
// runs past the end.
constexpr std::array<std::chrono::milliseconds, 3> k_download_backoff{0ms, 2'000ms, 5'000ms};

void emit_stderr(const BootstrapOptions& options, const std::string& line) {
    if (options.stderr_sink) {
        options.stderr_sink(line);
    } else {
        core::write_stderr(line);
    }
}

// Names the try that failed, whereas the record is given the number of the coming try.
std::string retry_line(std::string_view step, std::uint32_t attempt, std::string_view failure) {
    return fmt::format("[bootstrap] {} attempt {}/{} failed: {}; retrying after backoff\n", step, attempt,
                       k_max_attempts, failure);
}

// One change of the record under the write lock; the observer sees the record as written, after
// the lock is released.
template <class F>
void write_state(const SharedBootstrapState& state, const BootstrapOptions& options, F&& change) {
    BootstrapState written = state->write([&](BootstrapState& s) {
        change(s);
        // The record is copied only when an observer is set; otherwise an empty state is returned
        // and dropped.
        return options.observer ? s : BootstrapState{};
    });
    if (options.observer) {
        options.observer(written);
    }
}

void write_phase(const SharedBootstrapState& state, const BootstrapOptions& options, BootstrapPhase phase) {
    write_state(state, options, [&](BootstrapState& s) { s.phase = phase; });
}

void write_attempt(const SharedBootstrapState& state, const BootstrapOptions& options,
                   std::optional<BootstrapAttempt> attempt) {
    write_state(state, options, [&](BootstrapState& s) { s.attempt = attempt; });
}

// Error and phase change in one write, so a reader cannot see phase Error without its error.
void fail(const SharedBootstrapState& state, const BootstrapOptions& options, BootstrapError error) {
    write_state(state, options, [&](BootstrapState& s) {
        s.error = std::move(error);
        s.phase = BootstrapPhase::Error;
    });
}

// The manifest is fetched as Bytes because its signature covers the exact bytes received.
enum class BodyForm { Bytes, Text };

// Each failure here has kind Http, the one kind run_bootstrap retries, so a refused status or an
// oversized body is tried again as well.
std::expected<std::string, ManifestError> fetch_body(core::HttpClient& client, const std::string& url,
                                                     BodyForm form, std::uint64_t max_bytes) {
    core::HttpRequest request;
    request.url = url;
    auto response = client.send(std::move(request));
    if (!response) {
        return std::unexpected(ManifestError{ManifestError::Kind::Http, response.error().text});
    }
    const int status = response->status();
    if (status >= 400 && status <= 599) {
        return std::unexpected(
            ManifestError{ManifestError::Kind::Http, refused_status_text(status, response->final_url())});
    }
    auto body = form == BodyForm::Text ? response->read_text(max_bytes) : response->read_bytes(max_bytes);
    if (!body) {
        return std::unexpected(ManifestError{ManifestError::Kind::Http, body.error().text});
    }
    return std::move(*body);
}

// unpack_dir without its leading "runtime/" prefixes, as a relative path that stays below the
// runtime directory; none for an absolute, climbing or empty value, which would point the unpack's
// removal of the old target at a folder that is not the pack's.
std::optional<fs::path> pack_relative_dir(std::string_view unpack_dir) {
    constexpr std::string_view k_prefix = "runtime/";
    // Repeated prefixes all go: "runtime/runtime/core" becomes "core", and "runtime/" alone
    // becomes empty and is refused below.
    while (unpack_dir.starts_with(k_prefix)) {
        unpack_dir.remove_prefix(k_prefix.size());
    }
    auto relative = entry_safe_path(unpack_dir);
    // Without the "." test, a value that normalises to "." would make the runtime directory itself
    // the unpack target.
    if (!relative || relative->lexically_normal().empty() || relative->lexically_normal() == ".") {
        return std::nullopt;
    }
    return relative;
}

// Keeps the records that have a run under way. Runs are rare, so one set under one lock serves.
std::mutex g_running_mutex;
// The addresses serve only as identities and are not dereferenced. Each ticket shares ownership of
// its record, so an address cannot be reused while it is listed.
std::set<const void*> g_running;

}  // namespace

// No slash is trimmed from the base, so it should come without one at its end.
std::string manifest_url_for(std::string_view release_server) {
    return fmt::format("{}/v{}/manifest.json", release_server, k_shell_version);
}

std::string signature_url_for(std::string_view manifest_url) {
    return fmt::format("{}.minisig", manifest_url);
}

std::expected<Manifest, ManifestError> fetch_manifest(core::HttpClient& client,
                                                      const std::string& manifest_url,
                                                      const std::string& signature_url,
                                                      std::string_view shell_version,
                                                      std::string_view public_key) {
    auto manifest_bytes = fetch_body(client, manifest_url, BodyForm::Bytes, k_max_manifest_bytes);
    if (!manifest_bytes) {
        return std::unexpected(std::move(manifest_bytes.error()));
    }
    auto signature_text = fetch_body(client, signature_url, BodyForm::Text, k_max_signature_bytes);
    if (!signature_text) {
        return std::unexpected(std::move(signature_text.error()));
    }
    // Verification comes before parsing, so the JSON reader gets only bytes that the key has
    // signed.
    if (auto verified = verify_minisign(*manifest_bytes, *signature_text, public_key); !verified) {
        return std::unexpected(std::move(verified.error()));
    }
    auto manifest = read_manifest(*manifest_bytes);
    if (!manifest) {
        return manifest;
    }
    // The signature shows who signed, not for which release: a validly signed manifest for 0.7.2
    // passes the check above and is stopped here when the shell is 0.7.3.
    if (manifest->shell_version != shell_version) {
        return std::unexpected(ManifestError{
            ManifestError::Kind::VersionMismatch, {}, std::string(shell_version), manifest->shell_version});
    }
    return manifest;
}

void run_bootstrap(const BootstrapInputs& inputs, core::Clock& clock, const BootstrapOptions& options) {
    const SharedBootstrapState& state = inputs.state;

    core::HttpClientOptions client_options;
    client_options.request_timeout = options.request_timeout;
    client_options.proxy = options.proxy;
    client_options.receive_buffer_bytes = k_pack_receive_buffer_bytes;
    auto created = core::HttpClient::create(client_options);
    if (!created) {
        emit_stderr(options,
                    fmt::format("[bootstrap] fatal: cannot build the HTTP client: {}\n", created.error()));
        return;
    }
    core::HttpClient& client = **created;

    write_phase(state, options, BootstrapPhase::Checking);
    // No work lies between these two writes. The installed check has to wait for the manifest,
    // because it compares against the pack entry.
    write_phase(state, options, BootstrapPhase::Manifest);

    std::uint32_t manifest_try = 1;
    std::expected<Manifest, ManifestError> manifest;
    for (;;) {
        manifest = fetch_manifest(client, inputs.manifest_url, inputs.signature_url, k_shell_version,
                                  inputs.public_key);
        if (manifest) {
            break;
        }
        // Only Http failures can pass with time; a bad key, signature, parse or version fails the
        // run on the first try.
        if (manifest.error().kind != ManifestError::Kind::Http || manifest_try >= k_max_attempts) {
            fail(state, options, manifest_error_to_bootstrap_error(manifest.error()));
            return;
        }
        emit_stderr(options, retry_line("manifest", manifest_try, manifest.error().display()));
        ++manifest_try;
        // The number is raised before the wait: after the first failure the record shows try 2 and
        // the sleep reads entry 1, which is 3 s.
        write_attempt(state, options, BootstrapAttempt{manifest_try, k_max_attempts});
        clock.sleep_for(k_manifest_backoff[manifest_try - 1]);
    }

    const auto pack = manifest->packs.find(std::string(k_core_pack_key));
    if (pack == manifest->packs.end()) {
        fail(state, options, BootstrapError{BootstrapErrorKind::Network, "manifest missing sidecar-core"});
        return;
    }
    const PackEntry entry = pack->second;

    const fs::path runtime_dir = inputs.data_dir / "runtime";
    const auto relative_dir = pack_relative_dir(entry.unpack_dir);
    if (!relative_dir) {
        fail(state, options,
             BootstrapError{
                 BootstrapErrorKind::Network,
                 fmt::format("manifest unpack_dir is not a folder below runtime: {}", entry.unpack_dir)});
        return;
    }
    const fs::path target_dir = runtime_dir / *relative_dir;

    if (installed_pack_matches(target_dir, entry)) {
        write_phase(state, options, BootstrapPhase::Ready);
        return;
    }

    write_phase(state, options, BootstrapPhase::DownloadingCore);
    const fs::path staging_dir = runtime_dir / ".dl/sidecar-core";
    std::error_code dir_error;
    fs::create_directories(staging_dir, dir_error);
    if (dir_error) {
        fail(state, options, BootstrapError{BootstrapErrorKind::Disk, dir_error.message()});
        return;
    }
    // The path is the same for each try and each run on this data directory, so two runs at once
    // would write into one file.
    const fs::path part_file = staging_dir / "sidecar-core.part";

    std::optional<PackFetchError> last_failure;
    for (std::uint32_t n = 1; n <= k_max_attempts; ++n) {
        if (n > 1) {
            write_attempt(state, options, BootstrapAttempt{n, k_max_attempts});
            clock.sleep_for(k_download_backoff[n - 1]);
        }
        auto downloaded = download_pack(client, entry.url, part_file, entry.sha256, state, options.runtime);
        if (downloaded) {
            // Clears the failure of an earlier try; otherwise a download that succeeds on try 2
            // would still be reported as failed below.
            last_failure.reset();
            break;
        }
        last_failure = std::move(downloaded.error());
        // A hash mismatch ends the tries at once, even on try 1, and is reported below like any
        // final failure.
        if (last_failure->kind == PackFetchError::Kind::HashMismatch) {
            break;
        }
        // The last try prints no line, as no retry follows it.
        if (n < k_max_attempts) {
            emit_stderr(options, retry_line("download", n, last_failure->display()));
        }
    }
    if (last_failure) {
        fail(state, options, fetch_error_to_bootstrap_error(*last_failure));
        return;
    }

    // The download tries are over, so the later phases show no try count.
    write_attempt(state, options, std::nullopt);
    // Nothing is hashed between these two writes; the comparison with entry.sha256 belongs to
    // download_pack, which reports HashMismatch.
    write_phase(state, options, BootstrapPhase::VerifyingCore);
    write_phase(state, options, BootstrapPhase::UnpackingCore);

    // The part file is removed only after this succeeds, so a failed unpack leaves it in place.
    if (auto unpacked = unpack_pack(part_file, target_dir); !unpacked) {
        fail(state, options, BootstrapError{BootstrapErrorKind::Disk, unpacked.error().display()});
        return;
    }
    std::error_code ignored;
    fs::remove(part_file, ignored);
    // A marker that cannot be written only costs a new download at the next start.
    (void)write_pack_marker(target_dir, entry.version, entry.sha256);
    write_phase(state, options, BootstrapPhase::Ready);
}

// Does not enter the record in g_running; try_begin_run must have done so before.
RunTicket::RunTicket(SharedBootstrapState state) : m_state(std::move(state)) {}
// The source is left empty, so its destructor releases nothing.
RunTicket::RunTicket(RunTicket&& other) noexcept : m_state(std::move(other.m_state)) {}
RunTicket& RunTicket::operator=(RunTicket&& other) noexcept {
    // Without this test, self-assignment would release the record while its run is still going.
    if (this != &other) {
        release();
        m_state = std::move(other.m_state);
    }
    return *this;
}
RunTicket::~RunTicket() { release(); }

// Does nothing on an empty ticket, not even locking. The address is erased before the pointer is
// reset, so the record is still alive while it is listed.
void RunTicket::release() {
    if (m_state) {
        std::lock_guard lock(g_running_mutex);
        g_running.erase(m_state.get());
        m_state.reset();
    }
}

std::optional<RunTicket> try_begin_run(const SharedBootstrapState& state) {
    std::lock_guard lock(g_running_mutex);
    if (!g_running.insert(state.get()).second) {
        return std::nullopt;
    }
    // The temporary ticket is destroyed while the lock is still held. Having been moved from, it
    // skips the lock in release(); locking the same mutex again would deadlock.
    return RunTicket(state);
}

// The answer can be outdated once the lock is released, so claim a record with try_begin_run and
// not with this.
bool run_in_progress(const SharedBootstrapState& state) {
    std::lock_guard lock(g_running_mutex);
    return g_running.contains(state.get());
}

void spawn_bootstrap_run(RunTicket ticket, BootstrapInputs inputs, core::Clock& clock,
                         BootstrapOptions options) {
    core::AsyncRuntime& runtime =
        options.runtime != nullptr ? *options.runtime : core::AsyncRuntime::global();
    // std::function needs a copyable callable; the ticket rides in a shared holder.
    auto held = std::make_shared<RunTicket>(std::move(ticket));
    runtime.spawn_task([held, inputs = std::move(inputs), &clock, options = std::move(options)]() mutable {
        run_bootstrap(inputs, clock, options);
        // Moving the ticket out of the holder frees the record at the end of this call, even if
        // the runtime keeps the callable longer.
        RunTicket done = std::move(*held);  // released here, as the run has ended
    });
}

bool start_bootstrap_run(BootstrapInputs inputs, core::Clock& clock, BootstrapOptions options) {
    // The state is read before `inputs` is moved below, and the ticket keeps its own share of it.
    auto ticket = try_begin_run(inputs.state);
    if (!ticket) {
        return false;
    }
    spawn_bootstrap_run(std::move(*ticket), std::move(inputs), clock, std::move(options));
    return true;
}

}  // namespace brellwyn::bootstrap
