#pragma once
// The release manifest and its kernel pack entry, read with the shell's strict JSON rule.
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "bootstrap/errors.h"
#include "core/json_record.h"

namespace brellwyn::bootstrap {

struct PackEntry {
    std::string version;
    bool required = false;
    std::string platform;
    std::string url;
    std::string sha256;
    std::uint64_t size_bytes = 0;
    std::string unpack_dir;
    friend bool operator==(const PackEntry&, const PackEntry&) = default;
};

struct Manifest {
    std::uint32_t manifest_version = 0;
    std::string shell_version;
    // Ascending by the bytes of the pack name.
    std::map<std::string, PackEntry> packs;
};

// Reads the manifest bytes; a failure is ManifestError Parse with the reader's text.
[[nodiscard]] std::expected<Manifest, ManifestError> read_manifest(std::string_view bytes);

}  // namespace brellwyn::bootstrap

template <>
struct brellwyn::core::JsonRecord<brellwyn::bootstrap::PackEntry> {
    using T = brellwyn::bootstrap::PackEntry;
    static constexpr std::string_view name = "PackEntry";
    static constexpr auto fields = std::make_tuple(
        json_field("version", &T::version), json_field("required", &T::required),
        json_field("platform", &T::platform), json_field("url", &T::url), json_field("sha256", &T::sha256),
        json_field("size_bytes", &T::size_bytes), json_field("unpack_dir", &T::unpack_dir));
};

template <>
struct brellwyn::core::JsonRecord<brellwyn::bootstrap::Manifest> {
    using T = brellwyn::bootstrap::Manifest;
    static constexpr std::string_view name = "Manifest";
    static constexpr auto fields =
        std::make_tuple(json_field("manifest_version", &T::manifest_version),
                        json_field("shell_version", &T::shell_version), json_field("packs", &T::packs));
};
