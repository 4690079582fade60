#pragma once
// Where the shell keeps its files.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brellwyn::core {

inline constexpr std::string_view k_app_identifier = "com.brellwyn.app";
// The data directory as the fixed user texts spell it on this system, not expanded
// ("~/.local/share/com.brellwyn.app" here).
[[nodiscard]] std::string data_dir_display();

// $XDG_DATA_HOME/com.brellwyn.app, else ~/.local/share/com.brellwyn.app ($HOME, else the password
// database). Not created here. The error says why it cannot be found.
[[nodiscard]] std::expected<std::filesystem::path, std::string> locate_data_dir();

}  // namespace brellwyn::core
