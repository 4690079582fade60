#pragma once
// Small file helpers that report the system's failures as values (the standard streams throw on
// some of them, such as reading a directory). Every handle opened here is closed on exec.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "os/system_error.h"
#include "os/unique_handle.h"

namespace brellwyn::os {

// Permission bits of a file (0644 and the like: owner, group, others, and the setuid, setgid and
// sticky bits above them). A system whose files carry no such bits ignores them.
using FileMode = unsigned;

[[nodiscard]] std::expected<std::string, SystemError> read_whole_file(const std::filesystem::path& path);
// Reads what is there, up to `size` bytes, repeating an interrupted read: the count (0 at the end
// of the stream) or the failure.
[[nodiscard]] std::expected<std::size_t, SystemError> read_some(NativeHandle handle, char* buffer,
                                                                std::size_t size);
// Writes all of `data`: an interrupted write is repeated, one that stores nothing fails.
[[nodiscard]] std::expected<void, SystemError> write_all(NativeHandle handle, std::string_view data);
// Creates or empties the file and writes `data` into it.
[[nodiscard]] std::expected<void, SystemError> replace_file(const std::filesystem::path& path,
                                                            std::string_view data);
// Opens an existing file for reading.
[[nodiscard]] std::expected<UniqueHandle, SystemError> open_for_reading(const std::filesystem::path& path);
// Tells the system the file will be read once from start to end (a hint: nothing fails).
void expect_sequential_reading(NativeHandle handle);
// Whether an open follows a symbolic link that stands at the path.
enum class Follow { Links, NoLinks };
// Creates the file with `mode` as CreatedFileModes says, or empties the one that is there (which
// keeps its own mode), for writing. With Follow::NoLinks a symbolic link at the path is refused
// (too many levels of symbolic links) rather than followed.
[[nodiscard]] std::expected<UniqueHandle, SystemError> create_for_writing(const std::filesystem::path& path,
                                                                          FileMode mode,
                                                                          Follow follow = Follow::Links);
// Opens an existing file for writing, neither created nor emptied.
[[nodiscard]] std::expected<UniqueHandle, SystemError> open_existing_for_writing(
    const std::filesystem::path& path);
// Reads exactly `size` bytes at `offset`, repeating interrupted and short reads; a file that ends
// first is an input/output error.
[[nodiscard]] std::expected<void, SystemError> read_exact_at(NativeHandle handle, void* buffer,
                                                             std::size_t size, std::uint64_t offset);
// Writes all of `data` at `offset`, repeating interrupted and short writes; one that stores
// nothing fails.
[[nodiscard]] std::expected<void, SystemError> write_all_at(NativeHandle handle, std::string_view data,
                                                            std::uint64_t offset);
// Cuts the file to `size` bytes (or extends it with zeros).
[[nodiscard]] std::expected<void, SystemError> set_file_size(NativeHandle handle, std::uint64_t size);
// The size and permission bits of an open file.
struct FileInfo {
    std::uint64_t size = 0;
    FileMode mode = 0;
};
[[nodiscard]] std::expected<FileInfo, SystemError> file_info(NativeHandle handle);
// Sets the permission bits of an open file.
[[nodiscard]] std::expected<void, SystemError> set_file_mode(NativeHandle handle, FileMode mode);

// The mode a file created now gets for a requested mode: less the process's file-creation mask on
// POSIX systems. The mask is read once, when this is made, and without changing it (setting it to
// read it would race with other threads creating files).
class CreatedFileModes {
public:
    CreatedFileModes();
    [[nodiscard]] FileMode of(FileMode requested) const { return requested & ~m_mask; }

private:
    FileMode m_mask = 0;
};

// Gives the file to a C library that reads through a descriptor of the C runtime (libzip's
// zip_fdopen): `adopt` gets the descriptor and answers whether the library took it over; one it
// did not take is closed here. False when the file could not be handed over or was not taken.
bool hand_to_c_runtime(UniqueHandle file, const std::function<bool(int descriptor)>& adopt);

// Gives the file a number above the standard streams' when it holds one of theirs (a process
// started without them hands their numbers out to the first files it opens), so that a write
// meant for a standard stream never lands in it.
[[nodiscard]] std::expected<UniqueHandle, SystemError> keep_off_standard_streams(UniqueHandle file);
// Writes `text` to standard error. Without one the text is dropped; a standard error that is a
// pipe nobody reads any more does not end the process.
void write_stderr(std::string_view text);

}  // namespace brellwyn::os
