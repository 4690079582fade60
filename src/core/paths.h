#pragma once
// Where the shell keeps its files, and the platform's executable suffix.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brellwyn::core {

inline constexpr std::string_view k_app_identifier = "com.brellwyn.app";
// The data directory as the fixed user texts spell it on this platform (not expanded).
inline constexpr std::string_view k_data_dir_display = "~/.local/share/com.brellwyn.app";
// Empty on Linux, ".exe" on Windows.
inline constexpr std::string_view k_exe_suffix = "";

// $XDG_DATA_HOME/com.brellwyn.app, else ~/.local/share/com.brellwyn.app ($HOME, else the password
// database). Not created here. The error says why it cannot be found.
[[nodiscard]] std::expected<std::filesystem::path, std::string> locate_data_dir();

}  // namespace brellwyn::core
