#pragma once
// The user's own folders as this system names them.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brellwyn::os {

// Where applications keep the user's data: $XDG_DATA_HOME, else ~/.local/share ($HOME, else the
// password database); relative values are ignored. Not created here.
[[nodiscard]] std::expected<std::filesystem::path, std::string> user_data_home();

// A folder for this user's sockets and locks: $XDG_RUNTIME_DIR when it is set and absolute, else
// /tmp/<prefix>-<uid>, made by private_folder().
[[nodiscard]] std::expected<std::filesystem::path, std::string> user_runtime_dir(std::string_view prefix);

// Creates `dir` with mode 0700 when it is missing, then accepts it only when it is a real folder
// (not a link), owned by this user and closed to everyone else (the error text says why not).
[[nodiscard]] std::expected<std::filesystem::path, std::string> private_folder(
    const std::filesystem::path& dir);

// Writes `bytes` to `target` so that the file never exists with rights beyond its owner's: a 0600
// temporary file beside it, renamed over it. The error is the system's text.
[[nodiscard]] std::expected<void, std::string> write_private_file(const std::filesystem::path& target,
                                                                  std::string_view bytes);

}  // namespace brellwyn::os
