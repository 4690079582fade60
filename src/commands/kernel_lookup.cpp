/*
 * Finds the live kernel for a command or explains its absence, and encodes text for kernel routes.
 * require_kernel checks the sidecar handle first and turns to the bootstrap state only when there
 * is none, picking the most specific text it can. The fixed texts are shared strings, while a
 * recorded bootstrap error is formatted each time from its kind and message.
 */
#include "commands/kernel_lookup.h"

#include <fmt/format.h>

#include "core/paths.h"

namespace brellwyn::commands {

std::string_view bootstrap_error_hint(bootstrap::BootstrapErrorKind kind) {
    using K = bootstrap::BootstrapErrorKind;
    switch (kind) {
        case K::Network:
            return "Couldn't reach the update server. Check your internet connection (Wi-Fi / VPN / proxy / "
                   "captive portal) and relaunch Brellwyn.";
        case K::Signature:
        // A bad signature and a bad hash share one hint, since the user can do the same about
        // both.
        case K::Hash:
            return "A downloaded kernel file failed integrity verification. Relaunch to retry; if it "
                   "persists "
                   "this is a release problem, not your machine.";
        case K::Disk:
            return "Couldn't write the kernel files (disk full or a permissions issue). Free space / check "
                   "permissions and relaunch.";
        case K::VersionMismatch:
            return "The update manifest doesn't match this app version. Relaunch; if it persists, reinstall "
                   "Brellwyn.";
    }
    // Reached only for a kind outside the enumerators; the details part of the message still
    // carries the error text.
    return "";
}

const std::string& kernel_exited_text() {
    // Built once on first use, which C++ makes thread-safe, so the returned reference stays valid
    // and the directory shown is the one from that first call.
    static const std::string text =
        fmt::format("Kernel sidecar exited after launch. See {}/logs/sidecar.log.", core::data_dir_display());
    return text;
}

const std::string& kernel_failed_no_detail_text() {
    static const std::string text =
        fmt::format("Brellwyn's kernel didn't start (bootstrap error). See {}/logs/bootstrap.log.",
                    core::data_dir_display());
    return text;
}

const std::string& kernel_not_running_text() {
    static const std::string text =
        fmt::format("Brellwyn's kernel isn't running. See {}/logs/sidecar.log and bootstrap.log.",
                    core::data_dir_display());
    return text;
}

std::string kernel_failed_text(const bootstrap::BootstrapError& error) {
    return fmt::format("Brellwyn's kernel didn't start: {} (details: {})", bootstrap_error_hint(error.kind),
                       error.message);
}

std::expected<std::shared_ptr<sidecar::SidecarHandle>, std::string> require_kernel(
    const core::SharedStateMap& map) {
    if (auto handle = map.find_shared_state<sidecar::SidecarHandle>()) {
        // A handle whose process has ended gives the exited text at once, without consulting the
        // bootstrap state.
        if (handle->is_alive()) return handle;
        return std::unexpected(kernel_exited_text());
    }
    const auto state = map.find_shared_state<core::AsyncRwLock<bootstrap::BootstrapState>>();
    if (!state) return std::unexpected(kernel_not_running_text());
    // Never waits: while a writer holds or awaits the lock the answer is the not-running one.
    const auto explanation = state->try_read([](const bootstrap::BootstrapState& s) -> std::string {
        // A phase other than Error has no failure to explain, even if an error value is present.
        if (s.phase != bootstrap::BootstrapPhase::Error) return kernel_not_running_text();
        return s.error ? kernel_failed_text(*s.error) : kernel_failed_no_detail_text();
    });
    // An empty explanation means the lock was not obtained, not that bootstrap succeeded.
    return std::unexpected(explanation ? *explanation : kernel_not_running_text());
}

std::string percent_encode_segment(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // A lower bound only: each escaped byte takes three characters, so the string may still grow.
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative, and the shift below would give a
        // negative index into hex.
        const auto b = static_cast<unsigned char>(c);
        // Explicit ranges keep the test independent of the locale, unlike std::isalnum.
        const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                          b == '-' || b == '.' || b == '_' || b == '~';
        if (keep) {
            out.push_back(c);
        } else {
            out.push_back('%');
            // High half first, then low: a space, 0x20, becomes %20. Encoding works per byte, so
            // "é" in UTF-8, 0xC3 0xA9, becomes %C3%A9. An existing "%" is escaped as %25, so
            // encoding twice changes the value.
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xF]);
        }
    }
    return out;
}

}  // namespace brellwyn::commands
