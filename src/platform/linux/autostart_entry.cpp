#include "platform/autostart_entry.h"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/linux/autostart_desktop_entry.h"

namespace brellwyn::platform {

namespace {

bool has_control(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// The Exec key: the program quoted as the Desktop Entry rules ask (", `, $ and \ escaped inside
// double quotes, % doubled), then the string-value escape of every backslash.
std::string exec_value(std::string_view program) {
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        if (c == '%') quoted.push_back('%');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value.push_back('\\');
        value.push_back(c);
    }
    return value;
}

}  // namespace

std::expected<std::filesystem::path, std::string> autostart_entry_path(std::string_view identifier) {
    if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier.starts_with(".")) {
        return std::unexpected(fmt::format("the identifier {} cannot name an autostart entry", identifier));
    }
    std::filesystem::path base;
    // XDG: a relative XDG_CONFIG_HOME is invalid and ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        base = config;
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        base = std::filesystem::path(home) / ".config";
    } else {
        return std::unexpected(
            std::string("neither XDG_CONFIG_HOME nor HOME names the configuration folder"));
    }
    return base / "autostart" / fmt::format("{}.desktop", identifier);
}

std::expected<std::string, std::string> autostart_entry_text(std::string_view name,
                                                             const std::filesystem::path& executable) {
    const std::string program = executable.string();
    if (name.empty() || has_control(name))
        return std::unexpected(std::string("the application name cannot go into an autostart entry"));
    if (!executable.is_absolute() || has_control(program)) {
        return std::unexpected(fmt::format("the program path {} cannot go into an autostart entry", program));
    }
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name={}\n"
        "Exec={}\n"
        "StartupNotify=false\n"
        "Terminal=false\n",
        name, exec_value(program));
}

std::expected<void, std::string> enable_autostart(const std::filesystem::path& entry, std::string_view name,
                                                  const std::filesystem::path& executable) {
    auto text = autostart_entry_text(name, executable);
    if (!text) return std::unexpected(text.error());
    std::error_code ec;
    std::filesystem::create_directories(entry.parent_path(), ec);
    if (ec)
        return std::unexpected(
            fmt::format("cannot create {}: {}", entry.parent_path().string(), ec.message()));
    // Written beside it and renamed, so a session never reads half an entry.
    const auto part = std::filesystem::path(entry.string() + ".part");
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << *text;
        out.close();
        if (!out) {
            std::filesystem::remove(part, ec);
            return std::unexpected(fmt::format("cannot write {}", part.string()));
        }
    }
    std::filesystem::rename(part, entry, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        return std::unexpected(fmt::format("cannot write {}: {}", entry.string(), ec.message()));
    }
    return {};
}

std::expected<void, std::string> disable_autostart(const std::filesystem::path& entry) {
    std::error_code ec;
    std::filesystem::remove(entry, ec);
    if (ec) return std::unexpected(fmt::format("cannot remove {}: {}", entry.string(), ec.message()));
    return {};
}

bool autostart_enabled(const std::filesystem::path& entry) {
    std::error_code ec;
    return std::filesystem::is_regular_file(entry, ec);
}

std::filesystem::path own_executable_path() {
    std::array<char, 4096> buffer{};
    const auto n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

}  // namespace brellwyn::platform
