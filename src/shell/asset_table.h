#pragma once
// The compiled-in web application as the platform's AssetTable: a sorted table searched by binary
// search, so start-up builds no map; files stay compressed until the serving side asks for one.
#include <memory>

#include "platform/asset_table.h"
#include "shell/embedded_assets.h"

namespace brellwyn::shell {

// Read-only; any thread may look up.
class EmbeddedAssetTable final : public platform::AssetTable {
public:
    explicit EmbeddedAssetTable(const EmbeddedAssets& assets) : m_assets(assets) {}

protected:
    [[nodiscard]] std::optional<platform::AssetEntry> find_impl(std::string_view key) const override;
    [[nodiscard]] std::span<const std::string_view> script_digests_impl() const override;
    [[nodiscard]] std::span<const std::string_view> page_script_digests_impl(
        std::string_view page_key) const override;

private:
    const EmbeddedAssets& m_assets;
};

// The table of this executable's own web application (copies only references).
[[nodiscard]] std::unique_ptr<platform::AssetTable> make_asset_table();

}  // namespace brellwyn::shell
