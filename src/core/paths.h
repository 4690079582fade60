#pragma once
// Where the shell keeps its files.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brellwyn::core {

inline constexpr std::string_view k_app_identifier = "com.brellwyn.app";
// The data directory as the fixed user texts spell it on this system, not expanded
// (os::k_user_data_home_display, a slash and the identifier).
[[nodiscard]] std::string data_dir_display();

// The identifier's folder in the user's data folder (os::user_data_home). Not created here. The
// error says why it cannot be found.
[[nodiscard]] std::expected<std::filesystem::path, std::string> locate_data_dir();

}  // namespace brellwyn::core
