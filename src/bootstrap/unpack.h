#pragma once
// Unpacking the kernel pack: extraction into a staging directory beside the target, then the swap
// into place; and the installed-pack marker that lets the next start skip the download.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bootstrap/errors.h"
#include "bootstrap/manifest.h"

namespace brellwyn::bootstrap {

inline constexpr std::string_view k_pack_marker_name = ".pack-manifest.json";

// The target path with its extension replaced by "tmp" ("kernel-1.2" stages in "kernel-1.tmp").
[[nodiscard]] std::filesystem::path staging_path_for(const std::filesystem::path& target);

// The relative path an entry name may be extracted to, or none when the name holds a NUL, is
// absolute (a root, a drive or a network prefix) or climbs above the root with "..". Both the slash
// and the backslash separate components; empty components are dropped, "." and ".." that stay
// inside are kept.
[[nodiscard]] std::optional<std::filesystem::path> entry_safe_path(std::string_view name);

// Extracts the archive into the staging directory and swaps it in as `target`. Io or Zip on failure;
// a failed extraction leaves the target as it was and removes the staging directory it made.
[[nodiscard]] std::expected<void, PackFetchError> unpack_pack(const std::filesystem::path& archive,
                                                              const std::filesystem::path& target);

// Writes {"sha256":...,"version":...} into the target's marker. The error is the file system's text.
[[nodiscard]] std::expected<void, std::string> write_pack_marker(const std::filesystem::path& target,
                                                                 std::string_view version,
                                                                 std::string_view sha256);

// True when the target's marker names exactly this entry's version and sha256; false on any failure.
[[nodiscard]] bool installed_pack_matches(const std::filesystem::path& target, const PackEntry& entry);

}  // namespace brellwyn::bootstrap
