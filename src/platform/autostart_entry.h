#pragma once
// Start at log-on. On Linux: an XDG autostart entry, a .desktop file in
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brellwyn::platform {

// The entry's path for an application identifier, from the environment.
[[nodiscard]] std::expected<std::filesystem::path, std::string> autostart_entry_path(
    std::string_view identifier);

// The file's text: an application entry that starts `executable` with no arguments. Fails for a
// name or path that the format cannot carry (line breaks, other control characters).
[[nodiscard]] std::expected<std::string, std::string> autostart_entry_text(
    std::string_view name, const std::filesystem::path& executable);

// Writes the entry (replacing an older one whole), removes it, or tells whether it is there.
[[nodiscard]] std::expected<void, std::string> enable_autostart(const std::filesystem::path& entry,
                                                                std::string_view name,
                                                                const std::filesystem::path& executable);
[[nodiscard]] std::expected<void, std::string> disable_autostart(const std::filesystem::path& entry);
[[nodiscard]] bool autostart_enabled(const std::filesystem::path& entry);

// This process's executable, or empty when the system does not say.
[[nodiscard]] std::filesystem::path own_executable_path();

}  // namespace brellwyn::platform
