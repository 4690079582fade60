/*
 * Records how to reach the running kernel in a JSON file in the data directory. The entry point
 * takes the time and the shell's own pid, has the text built by a function free of side effects,
 * then writes it. Failures come back as text naming the step.
 */
#include "sidecar/auth_handoff.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "core/json.h"
#include "os/process.h"
#include "os/user_dirs.h"
#include "sidecar/kernel_contract.h"

namespace brellwyn::sidecar {

std::string auth_handoff_json(std::int64_t pid, std::uint16_t port, std::int64_t started_at_epoch,
                              std::string_view token) {
    core::JsonObject object{
        {"pid", core::JsonValue(pid)},
        {"port", core::JsonValue(static_cast<unsigned>(port))},
        {"started_at_epoch", core::JsonValue(started_at_epoch)},
        {"token", core::JsonValue(token)},
        {"version", core::JsonValue(1)},
    };
    return core::write_json_pretty(core::JsonValue(std::move(object)));
}

std::expected<void, std::string> auth_handoff(const std::filesystem::path& data_dir, std::uint16_t port,
                                              std::string_view token) {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // The cast drops the fraction, so 1.9 s after the epoch gives 1.
    std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which is stored as 0.
    if (seconds < 0) {
        seconds = 0;
    }
    // Writing a JsonObject cannot fail here, so "serialize auth.json: {}" never arises.
    std::string bytes = auth_handoff_json(os::current_process_id(), port, seconds, token);

    std::error_code ec;
    // The error-code form reports a failure through the return value instead of throwing; an
    // existing directory is no error.
    std::filesystem::create_directories(data_dir, ec);
    if (ec) {
        return std::unexpected(fmt::format("create app_data_dir: {}", ec.message()));
    }
    // The token stands in clear in this file, so it never exists with wider rights.
    auto written = os::write_private_file(data_dir / k_auth_file_name, bytes);
    if (!written) {
        return std::unexpected(fmt::format("write auth.json: {}", written.error()));
    }
    return {};
}

}  // namespace brellwyn::sidecar
