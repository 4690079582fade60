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
// Reads what is there, up to `size` bytes, repeating an interrupted read: the count (0 at the end
// of the stream) or the errno of the failure.
[[nodiscard]] std::expected<std::size_t, int> read_some(int fd, char* buffer, std::size_t size);
// Blocks until the descriptor is readable or its other end is gone.
void wait_readable(int fd);
// Writes all of `data`: an interrupted write is repeated, one that stores nothing fails. 0 or errno.
[[nodiscard]] int write_all(int fd, std::string_view data);
// Creates or empties the file and writes `data` into it. 0 or errno.
[[nodiscard]] int replace_file(const std::filesystem::path& path, std::string_view data);
// The system's text for an errno value.
[[nodiscard]] std::string errno_text(int error_number);

}  // namespace brellwyn::os
