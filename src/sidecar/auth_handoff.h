#pragma once
// The hand-off file auth.json in the data directory: the shell's pid, the kernel's port and token,
// the time of writing and the format version, written indented. It holds the token in clear, so it
// is written to a 0600 temporary file beside it and renamed into place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brellwyn::sidecar {

// The error is "serialize auth.json: {}", "create app_data_dir: {}" or "write auth.json: {}".
[[nodiscard]] std::expected<void, std::string> auth_handoff(const std::filesystem::path& data_dir,
                                                            std::uint16_t port, std::string_view token);

// The file's bytes (no final line feed).
[[nodiscard]] std::string auth_handoff_json(std::int64_t pid, std::uint16_t port,
                                            std::int64_t started_at_epoch, std::string_view token);

}  // namespace brellwyn::sidecar
