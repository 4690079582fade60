#pragma once
// The bootstrap run: manifest and signature, the installed check, the download tries with back-off,
// the unpack and the marker, every step recorded in the shared BootstrapState.
//
// One guard keeps two runs from working on the same record, part file and directories at once:
// a run started through start_bootstrap_run holds a RunTicket for the record until it ends.
// retry_bootstrap asks try_begin_run first; when a run is still under way it neither resets the
// record nor starts a run, and answers null. Otherwise it resets the record, looks up the data
// directory (dropping the ticket on failure) and hands the ticket to spawn_bootstrap_run:
//
//   auto ticket = try_begin_run(handle);
//   if (!ticket) return null;
//   reset_bootstrap_state(handle);
//   auto dir = core::locate_data_dir();            // on failure: "app_data_dir: {}"
//   spawn_bootstrap_run(std::move(*ticket), {handle, *dir, url, url + ".minisig", build::k_public_key});
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bootstrap/errors.h"
#include "bootstrap/manifest.h"
#include "bootstrap/state.h"
#include "core/http.h"
#include "core/runtime.h"

namespace brellwyn::bootstrap {

inline constexpr std::string_view k_shell_version = "0.7.3";
inline constexpr std::string_view k_core_pack_key = "sidecar-core";
// Far above any honest reply (a manifest is a few KiB, a signature under 1 KiB); a longer body is
// refused before it fills the memory.
inline constexpr std::uint64_t k_max_manifest_bytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t k_max_signature_bytes = std::uint64_t{64} << 10;

// What both starters (the launch task and the retry task) pass.
struct BootstrapInputs {
    SharedBootstrapState state;
    std::filesystem::path data_dir;
    std::string manifest_url;
    std::string signature_url;
    // The trusted Minisign public-key text; the shell passes build::k_public_key.
    std::string public_key;
};

// Settings that tests shorten or redirect; the defaults are the shell's.
struct BootstrapOptions {
    std::chrono::milliseconds request_timeout{30'000};
    core::ProxyUse proxy = core::ProxyUse::FromEnvironment;
    // Where the retry lines go; standard error when empty.
    std::function<void(std::string_view line)> stderr_sink;
    // Where progress updates run; the global runtime when null.
    core::AsyncRuntime* runtime = nullptr;
    // Called after each of the run's own writes with the record as written (progress updates
    // excluded); tests follow the phases with it.
    std::function<void(const BootstrapState& written)> observer;
};

// The manifest URL for a release server base address: base + "/v0.7.3/manifest.json"; the
// signature URL is that followed by ".minisig".
[[nodiscard]] std::string manifest_url_for(std::string_view release_server);
[[nodiscard]] std::string signature_url_for(std::string_view manifest_url);

// The manifest step: the manifest bytes, the signature text, the Minisign check, the reading and
// the version comparison, each only after the one before succeeded.
[[nodiscard]] std::expected<Manifest, ManifestError> fetch_manifest(core::HttpClient& client,
                                                                    const std::string& manifest_url,
                                                                    const std::string& signature_url,
                                                                    std::string_view shell_version,
                                                                    std::string_view public_key);

// Runs one bootstrap to its end (phase ready or error) on the calling thread. Its only output is
// the record, the retry lines and the files it leaves. When the HTTP client cannot be built it
// reports that on standard error and returns, leaving the record as it was.
void run_bootstrap(const BootstrapInputs& inputs, core::Clock& clock, const BootstrapOptions& options = {});

// Held while a run works on a record; released when destroyed. Move-only.
class RunTicket {
public:
    RunTicket(RunTicket&& other) noexcept;
    RunTicket& operator=(RunTicket&& other) noexcept;
    RunTicket(const RunTicket&) = delete;
    RunTicket& operator=(const RunTicket&) = delete;
    ~RunTicket();

private:
    friend std::optional<RunTicket> try_begin_run(const SharedBootstrapState& state);
    explicit RunTicket(SharedBootstrapState state);
    void release();
    SharedBootstrapState m_state;
};

// The ticket for this record, or none while another run on it is under way.
[[nodiscard]] std::optional<RunTicket> try_begin_run(const SharedBootstrapState& state);
// True while a ticket for this record is held.
[[nodiscard]] bool run_in_progress(const SharedBootstrapState& state);

// Starts run_bootstrap as a task on the runtime (the global one when options.runtime is null);
// the task holds the ticket until the run ends. Nobody waits for it. The clock must outlive the
// run (the real clock lives as long as the process).
void spawn_bootstrap_run(RunTicket ticket, BootstrapInputs inputs, core::Clock& clock = core::real_clock(),
                         BootstrapOptions options = {});

// The launch path: takes the ticket and spawns the run; false (and nothing started) while a run on
// this record is under way.
bool start_bootstrap_run(BootstrapInputs inputs, core::Clock& clock = core::real_clock(),
                         BootstrapOptions options = {});

}  // namespace brellwyn::bootstrap
