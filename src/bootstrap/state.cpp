/*
 * Turns the bootstrap progress record into names and JSON text, and creates, resets and updates
 * the shared copy of it. The JSON text is built bottom-up: enum value to name, name to quoted
 * string, then error object and whole state by appending in a fixed key order. The serializers
 * take a plain state or error and do no locking, so a caller holding the shared record has to read
 * it under the lock first. The two mutators go through the lock's write call.
 */
#include "bootstrap/state.h"

#include <fmt/format.h>

#include "core/json.h"

namespace brellwyn::bootstrap {

std::string_view phase_json_name(BootstrapPhase phase) {
    switch (phase) {
        case BootstrapPhase::Idle:
            return "idle";
        case BootstrapPhase::Checking:
            return "checking";
        case BootstrapPhase::Manifest:
            return "manifest";
        case BootstrapPhase::DownloadingCore:
            return "downloading_core";
        case BootstrapPhase::VerifyingCore:
            return "verifying_core";
        case BootstrapPhase::UnpackingCore:
            return "unpacking_core";
        case BootstrapPhase::Ready:
            return "ready";
        case BootstrapPhase::Error:
            return "error";
    }
    // Reached only by a value outside the enumerators. With no default case, compilers that check
    // enum switches can warn when a new phase has no name here.
    return "idle";
}

std::string_view phase_log_name(BootstrapPhase phase) {
    switch (phase) {
        case BootstrapPhase::Idle:
            return "Idle";
        case BootstrapPhase::Checking:
            return "Checking";
        case BootstrapPhase::Manifest:
            return "Manifest";
        case BootstrapPhase::DownloadingCore:
            return "DownloadingCore";
        case BootstrapPhase::VerifyingCore:
            return "VerifyingCore";
        case BootstrapPhase::UnpackingCore:
            return "UnpackingCore";
        case BootstrapPhase::Ready:
            return "Ready";
        case BootstrapPhase::Error:
            return "Error";
    }
    return "Idle";
}

std::string_view error_kind_json_name(BootstrapErrorKind kind) {
    switch (kind) {
        case BootstrapErrorKind::Network:
            return "network";
        case BootstrapErrorKind::Signature:
            return "signature";
        case BootstrapErrorKind::Hash:
            return "hash";
        case BootstrapErrorKind::Disk:
            return "disk";
        case BootstrapErrorKind::VersionMismatch:
            return "version_mismatch";
    }
    // A value outside the enumerators reads as "network", which is also the default kind of
    // BootstrapError.
    return "network";
}

std::string_view error_kind_log_name(BootstrapErrorKind kind) {
    switch (kind) {
        case BootstrapErrorKind::Network:
            return "Network";
        case BootstrapErrorKind::Signature:
            return "Signature";
        case BootstrapErrorKind::Hash:
            return "Hash";
        case BootstrapErrorKind::Disk:
            return "Disk";
        case BootstrapErrorKind::VersionMismatch:
            return "VersionMismatch";
    }
    return "Network";
}

SharedBootstrapState make_shared_bootstrap_state() {
    return std::make_shared<core::AsyncRwLock<BootstrapState>>(BootstrapState{});
}

std::string phase_json(BootstrapPhase phase) { return core::json_quote(phase_json_name(phase)); }

std::string error_kind_json(BootstrapErrorKind kind) { return core::json_quote(error_kind_json_name(kind)); }

std::string bootstrap_error_json(const BootstrapError& error) {
    std::string out = "{\"kind\":";
    out += error_kind_json(error.kind);
    out += ",\"message\":";
    // The message is free text, so it needs JSON quoting; kind comes from the fixed names above.
    core::append_json_quoted(out, error.message);
    out += '}';
    return out;
}

std::string bootstrap_state_json(const BootstrapState& state) {
    std::string out = "{\"phase\":";
    out += phase_json(state.phase);
    out += fmt::format(",\"bytes_downloaded\":{}", state.bytes_downloaded);
    out += ",\"bytes_total\":";
    // Tests presence, not value: a known total of 0 prints 0, and only an absent total prints
    // null.
    out += state.bytes_total ? fmt::format("{}", *state.bytes_total) : std::string("null");
    out += ",\"error\":";
    out += state.error ? bootstrap_error_json(*state.error) : std::string("null");
    out += ",\"attempt\":";
    // The pair becomes a two-element array, current try first: attempt {2, 3} prints [2,3].
    out += state.attempt ? fmt::format("[{},{}]", state.attempt->first, state.attempt->second)
                         : std::string("null");
    out += '}';
    return out;
}

void reset_bootstrap_state(const SharedBootstrapState& state) {
    // Assigns into the existing record rather than replacing the pointer, so every holder of the
    // shared pointer sees the reset.
    state->write([](BootstrapState& s) { s = BootstrapState{}; });
}

void update_download_progress(const SharedBootstrapState& state, std::optional<std::uint64_t> bytes_total,
                              std::uint64_t bytes_downloaded) {
    // Both fields change under one lock, so a reader cannot pair a new byte count with an old
    // total. Phase, error and attempt keep their values.
    state->write([&](BootstrapState& s) {
        s.bytes_total = bytes_total;
        s.bytes_downloaded = bytes_downloaded;
    });
}

}  // namespace brellwyn::bootstrap
