#include "core/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace brellwyn::core {

namespace {

std::optional<std::string> env_absolute(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::string(value);
}

// The home folder from the password database, for a process started without $HOME.
std::optional<std::string> home_from_passwd() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
    return std::string(found->pw_dir);
}

}  // namespace

std::expected<std::filesystem::path, std::string> locate_data_dir() {
    // The XDG rules ignore a relative $XDG_DATA_HOME.
    if (auto xdg = env_absolute("XDG_DATA_HOME")) {
        return std::filesystem::path(*xdg) / k_app_identifier;
    }
    std::optional<std::string> home = env_absolute("HOME");
    if (!home) home = home_from_passwd();
    if (!home) return std::unexpected(std::string("no home directory found for the data directory"));
    return std::filesystem::path(*home) / ".local" / "share" / k_app_identifier;
}

}  // namespace brellwyn::core
