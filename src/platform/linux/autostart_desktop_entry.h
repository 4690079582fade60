#pragma once
// The Linux autostart entry: a .desktop file in $XDG_CONFIG_HOME/autostart (default
// ~/.config/autostart).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brellwyn::platform {

// The file's text: an application entry that starts `executable` with no arguments. Fails for a
// name or path that the format cannot carry (line breaks, other control characters).
[[nodiscard]] std::expected<std::string, std::string> autostart_entry_text(
    std::string_view name, const std::filesystem::path& executable);

}  // namespace brellwyn::platform
