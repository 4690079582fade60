#pragma once
// Small file helpers that report errors as errno values (the standard streams throw on some of
// them, such as reading a directory).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brellwyn::os {

// The whole content, or the errno of the failure.
[[nodiscard]] std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);
// Writes all of `data`: an interrupted write is repeated, one that stores nothing fails. 0 or errno.
[[nodiscard]] int write_all(int fd, std::string_view data);
// Creates or empties the file and writes `data` into it. 0 or errno.
[[nodiscard]] int replace_file(const std::filesystem::path& path, std::string_view data);
// The system's text for an errno value.
[[nodiscard]] std::string errno_text(int error_number);

}  // namespace brellwyn::os
