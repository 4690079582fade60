/*
 * Turns starting at login on and off by writing or removing one desktop entry.
 * autostart_entry_path works out where the entry goes, and enable_autostart, disable_autostart and
 * autostart_enabled take such a path from the caller. Enabling builds the whole text in memory
 * through GLib's key-file writer before it touches the disk. No state is kept between calls, so
 * whether the entry is enabled is read from the file system each time.
 */
#include "platform/autostart_entry.h"

#include <fmt/format.h>

#include <fstream>
#include <memory>
#include <system_error>

#include "platform/linux/autostart_desktop_entry.h"
#include "platform/linux/toolkit.h"

namespace brellwyn::platform {

namespace {

bool has_control(std::string_view text) {
    // Read as unsigned, because the bytes of a UTF-8 letter such as é would be negative in a
    // signed char and pass for values below 0x20.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// The program as one argument of the Exec key: inside double quotes, with ", `, $ and \ escaped
// and % doubled, as the Desktop Entry rules ask (GLib's shell quoting uses single quotes, which
// those rules do not know). The key file's own string escape comes on top of this.
std::string exec_argument(std::string_view program) {
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        if (c == '%') quoted.push_back('%');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

struct KeyFileUnref {
    void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};
struct GFree {
    void operator()(gchar* text) const { g_free(text); }
};

}  // namespace

std::expected<std::filesystem::path, std::string> autostart_entry_path(std::string_view identifier) {
    // The identifier becomes a single file name: a slash would lead into another folder, and an
    // empty one would leave just ".desktop".
    if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier.starts_with(".")) {
        return std::unexpected(fmt::format("the identifier {} cannot name an autostart entry", identifier));
    }
    // GLib reads XDG_CONFIG_HOME once per process and takes a relative one as it stands; the XDG
    // rules ignore a relative folder, so that falls back to the home folder's .config.
    std::filesystem::path base = g_get_user_config_dir();
    if (!base.is_absolute()) base = std::filesystem::path(g_get_home_dir()) / ".config";
    // Reached with a relative path only when the home folder is relative too; the entry must not
    // depend on the working directory.
    if (!base.is_absolute()) {
        return std::unexpected(
            std::string("neither XDG_CONFIG_HOME nor HOME names the configuration folder"));
    }
    return base / "autostart" / fmt::format("{}.desktop", identifier);
}

std::expected<std::string, std::string> autostart_entry_text(std::string_view name,
                                                             const std::filesystem::path& executable) {
    const std::string program = executable.string();
    // Both checks come before the key file exists, so a refusal has nothing to release. An empty
    // executable path is refused below as not absolute.
    if (name.empty() || has_control(name))
        return std::unexpected(std::string("the application name cannot go into an autostart entry"));
    if (!executable.is_absolute() || has_control(program)) {
        return std::unexpected(fmt::format("the program path {} cannot go into an autostart entry", program));
    }
    const std::unique_ptr<GKeyFile, KeyFileUnref> file(g_key_file_new());
    constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;
    g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_TYPE,
                          G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_VERSION, "1.0");
    // The view need not end in a null byte, so it is copied into a string that lives until the
    // call returns; GLib keeps its own copy.
    g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_NAME, std::string(name).c_str());
    g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_EXEC, exec_argument(program).c_str());
    g_key_file_set_boolean(file.get(), group, G_KEY_FILE_DESKTOP_KEY_STARTUP_NOTIFY, FALSE);
    g_key_file_set_boolean(file.get(), group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    gsize length = 0;
    const std::unique_ptr<gchar, GFree> text(g_key_file_to_data(file.get(), &length, nullptr));
    return std::string(text.get(), length);
}

std::expected<void, std::string> enable_autostart(const std::filesystem::path& entry, std::string_view name,
                                                  const std::filesystem::path& executable) {
    // Built first, so that a refused name or path leaves the disk untouched.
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
        // Closed before the check, since buffered bytes may reach the disk only here and a full
        // disk would show up no earlier.
        out.close();
        if (!out) {
            std::filesystem::remove(part, ec);
            return std::unexpected(fmt::format("cannot write {}", part.string()));
        }
    }
    // Both names are in one folder, so the rename stays on one file system and replaces an older
    // entry in a single step.
    std::filesystem::rename(part, entry, ec);
    if (ec) {
        // A separate code, so that the cleanup does not overwrite the rename's error, which the
        // message below reports.
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        return std::unexpected(fmt::format("cannot write {}: {}", entry.string(), ec.message()));
    }
    return {};
}

std::expected<void, std::string> disable_autostart(const std::filesystem::path& entry) {
    std::error_code ec;
    // Removing a file that does not exist sets no error, so disabling twice succeeds.
    std::filesystem::remove(entry, ec);
    if (ec) return std::unexpected(fmt::format("cannot remove {}: {}", entry.string(), ec.message()));
    return {};
}

bool autostart_enabled(const std::filesystem::path& entry) {
    std::error_code ec;
    // With an error code passed, a missing or unreadable entry answers false instead of throwing.
    // The contents are not looked at.
    return std::filesystem::is_regular_file(entry, ec);
}

std::filesystem::path own_executable_path() {
    const std::unique_ptr<gchar, GFree> target(g_file_read_link("/proc/self/exe", nullptr));
    // An empty path stands for failure; autostart_entry_text turns it down.
    if (!target) return {};
    return std::filesystem::path(target.get());
}

}  // namespace brellwyn::platform
