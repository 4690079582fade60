#pragma once
// Start at log-on: an entry that the user's session reads when it starts. What the entry is and
// where it lives belongs to the backend.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brellwyn::platform {

// Where the entry for an application identifier lives, from the environment.
[[nodiscard]] std::expected<std::filesystem::path, std::string> autostart_entry_path(
    std::string_view identifier);

// Writes an entry that starts `executable` with no arguments, replacing an older one whole (a name
// or path that the entry's format cannot carry is refused); removes it; tells whether it is there.
[[nodiscard]] std::expected<void, std::string> enable_autostart(const std::filesystem::path& entry,
                                                                std::string_view name,
                                                                const std::filesystem::path& executable);
[[nodiscard]] std::expected<void, std::string> disable_autostart(const std::filesystem::path& entry);
[[nodiscard]] bool autostart_enabled(const std::filesystem::path& entry);

// This process's executable, or empty when the system does not say.
[[nodiscard]] std::filesystem::path own_executable_path();

}  // namespace brellwyn::platform
