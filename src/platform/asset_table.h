#pragma once
// The web application's files as the private origin serves them. The shell's generated table
// implements this; the serving rules live in asset_server.h.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brellwyn::platform {

struct AssetEntry {
    std::span<const std::uint8_t> compressed;  // Brotli stream
    std::string_view mime;                     // empty: chosen from the key's extension
};

// Read-only after construction, so any thread may look up.
class AssetTable {
public:
    virtual ~AssetTable() = default;

    // The file stored under exactly this key ("/index.html"), compared byte for byte.
    [[nodiscard]] std::optional<AssetEntry> find(std::string_view key) const { return find_impl(key); }
    // Every script digest ("'sha256-…'") that applies to all pages, then the page's own.
    [[nodiscard]] std::vector<std::string> digests_for_page(std::string_view page_key) const;

protected:
    [[nodiscard]] virtual std::optional<AssetEntry> find_impl(std::string_view key) const = 0;
    [[nodiscard]] virtual std::span<const std::string_view> script_digests_impl() const = 0;
    [[nodiscard]] virtual std::span<const std::string_view> page_script_digests_impl(
        std::string_view page_key) const = 0;
};

}  // namespace brellwyn::platform
