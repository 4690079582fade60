#pragma once
// Small file helpers that report errors as errno values (the standard streams throw on some of
// them, such as reading a directory). Every descriptor opened here is closed on exec.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "os/unique_handle.h"

namespace brellwyn::os {

// Permission bits of a file (0644 and the like: owner, group, others, and the setuid, setgid and
// sticky bits above them).
using FileMode = unsigned;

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
// Opens an existing file for reading: the descriptor or the errno.
[[nodiscard]] std::expected<UniqueHandle, int> open_for_reading(const std::filesystem::path& path);
// Tells the system the file will be read once from start to end (a hint: nothing fails).
void expect_sequential_reading(int fd);
// Whether an open follows a symbolic link that stands at the path.
enum class Follow { Links, NoLinks };
// Creates the file with `mode` less the umask, or empties the one that is there (which keeps its
// own mode), for writing. With Follow::NoLinks a symbolic link at the path is refused (ELOOP)
// rather than followed. The descriptor or the errno.
[[nodiscard]] std::expected<UniqueHandle, int> create_for_writing(const std::filesystem::path& path,
                                                              FileMode mode, Follow follow = Follow::Links);
// Opens an existing file for writing, neither created nor emptied.
[[nodiscard]] std::expected<UniqueHandle, int> open_existing_for_writing(const std::filesystem::path& path);
// Reads exactly `size` bytes at `offset`, repeating interrupted and short reads. 0, the errno of
// the failure, or EIO when the file ends first.
[[nodiscard]] int read_exact_at(int fd, void* buffer, std::size_t size, std::uint64_t offset);
// Writes all of `data` at `offset`, repeating interrupted and short writes; one that stores
// nothing fails. 0 or errno.
[[nodiscard]] int write_all_at(int fd, std::string_view data, std::uint64_t offset);
// Cuts the file to `size` bytes (or extends it with zeros). 0 or errno.
[[nodiscard]] int set_file_size(int fd, std::uint64_t size);
// The size and permission bits of an open file, or the errno.
struct FileInfo {
    std::uint64_t size = 0;
    FileMode mode = 0;
};
[[nodiscard]] std::expected<FileInfo, int> file_info(int fd);
// Sets the permission bits of an open file. 0 or errno.
[[nodiscard]] int set_file_mode(int fd, FileMode mode);
// The process's file-creation mask, read without changing it (setting it to read it would race with
// other threads creating files); 022 when the system does not tell.
[[nodiscard]] FileMode current_umask();
// Gives the file a number above the standard streams' when it holds one of theirs (a process
// started without them hands their numbers out to the first files it opens), so that a write
// meant for a standard stream never lands in it. The descriptor or the errno.
[[nodiscard]] std::expected<UniqueHandle, int> keep_off_standard_streams(UniqueHandle fd);
// Writes `text` to standard error. Without one the text is dropped; a standard error that is a
// pipe nobody reads any more does not end the process.
void write_stderr(std::string_view text);
// The system's text for an errno value.
[[nodiscard]] std::string errno_text(int error_number);

}  // namespace brellwyn::os
