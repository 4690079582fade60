#pragma once
// One try of the resumable pack download: the resume record beside the part file, the ranged
// request, the part file written chunk by chunk, progress to the shared state, and the SHA-256
// check over the whole part file read back from the disk.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bootstrap/errors.h"
#include "bootstrap/state.h"
#include "core/http.h"
#include "core/json_record.h"
#include "core/runtime.h"

namespace brellwyn::bootstrap {

// The resume record: which pack the part file's bytes belong to and how many it holds.
struct PartMeta {
    std::string url;
    std::string sha256_expected;
    std::uint64_t bytes_written = 0;
    friend bool operator==(const PartMeta&, const PartMeta&) = default;
};

// The record's path: the part file's extension replaced by "part.meta".
[[nodiscard]] std::filesystem::path part_meta_path(const std::filesystem::path& part_file);

// None for every failure (no file, unreadable, not UTF-8, not a PartMeta); nothing is reported.
[[nodiscard]] std::optional<PartMeta> read_part_meta(const std::filesystem::path& path);
// Serialises first, then writes the whole file (created or emptied). Meta or Io on failure.
[[nodiscard]] std::expected<void, PackFetchError> write_part_meta(const std::filesystem::path& path,
                                                                  const PartMeta& meta);

// The HTTP client's text for a refused status (400 to 599), as the request failures read.
[[nodiscard]] std::string refused_status_text(int status, std::string_view url);

// The receive buffer of the client that downloads the pack: a few large reads and chunks instead
// of many of libcurl's default 16 KiB.
inline constexpr std::size_t k_pack_receive_buffer_bytes = 256 * 1024;

// One download try. On success the part file holds the whole pack, its digest equals `sha256`
// and the resume record is gone. A resumed request refused with 416 (the part file already holds
// every byte the record claims) checks the part file's digest: a match succeeds at once, anything
// else removes the part file and its record and asks again from byte 0 within the same try.
// Progress updates run on `runtime` (the global one when null); the try never waits for them.
[[nodiscard]] std::expected<void, PackFetchError> download_pack(
    core::HttpClient& client, std::string_view url, const std::filesystem::path& part_file,
    std::string_view sha256, const SharedBootstrapState& state, core::AsyncRuntime* runtime = nullptr);

}  // namespace brellwyn::bootstrap

template <>
struct brellwyn::core::JsonRecord<brellwyn::bootstrap::PartMeta> {
    using T = brellwyn::bootstrap::PartMeta;
    static constexpr std::string_view name = "PartMeta";
    static constexpr auto fields =
        std::make_tuple(json_field("url", &T::url), json_field("sha256_expected", &T::sha256_expected),
                        json_field("bytes_written", &T::bytes_written));
};
