#include "sidecar/auth_handoff.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "core/json.h"
#include "sidecar/child_process.h"
#include "sidecar/kernel_contract.h"

namespace brellwyn::sidecar {

namespace {

std::expected<void, std::string> write_private_file(const std::filesystem::path& target,
                                                    std::string_view bytes) {
    // The token stands in clear in this file: it is written to a 0600 temporary file beside the
    // target and renamed over it, so it never exists with wider rights, whether new or replaced.
    std::filesystem::path temp = target;
    temp += fmt::format(".tmp-{}", ::getpid());
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        return std::unexpected(std::strerror(errno));
    }
    // An old temporary file of the same name may have had other rights.
    if (::fchmod(fd.get(), 0600) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(std::strerror(err));
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t got = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            int err = errno;
            ::unlink(temp.c_str());
            return std::unexpected(std::strerror(err));
        }
        written += static_cast<std::size_t>(got);
    }
    fd.reset();
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(std::strerror(err));
    }
    return {};
}

}  // namespace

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
    std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    if (seconds < 0) {
        seconds = 0;
    }
    // Writing a JsonObject cannot fail here, so "serialize auth.json: {}" never arises.
    std::string bytes = auth_handoff_json(::getpid(), port, seconds, token);

    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) {
        return std::unexpected(fmt::format("create app_data_dir: {}", ec.message()));
    }
    auto written = write_private_file(data_dir / k_auth_file_name, bytes);
    if (!written) {
        return std::unexpected(fmt::format("write auth.json: {}", written.error()));
    }
    return {};
}

}  // namespace brellwyn::sidecar
