/*
 * Finds compiled-in files and script digests by key and hands out views of the constant data, not
 * copies.
 */
#include "shell/asset_table.h"

#include <algorithm>

namespace brellwyn::shell {

std::optional<platform::AssetEntry> EmbeddedAssetTable::find_impl(std::string_view key) const {
    const auto files = m_assets.files;
    const auto it =
        std::lower_bound(files.begin(), files.end(), key,
                         [](const EmbeddedFile& file, std::string_view k) { return file.key < k; });
    // lower_bound gives the first key not less than the one asked for, so a missing key lands on a
    // neighbour or on the end; both have to be ruled out.
    if (it == files.end() || it->key != key) return std::nullopt;
    return platform::AssetEntry{it->compressed, {}};
}

std::span<const std::string_view> EmbeddedAssetTable::script_digests_impl() const {
    return m_assets.script_digests;
}

std::span<const std::string_view> EmbeddedAssetTable::page_script_digests_impl(
    std::string_view page_key) const {
    const auto pages = m_assets.page_script_digests;
    const auto it =
        std::lower_bound(pages.begin(), pages.end(), page_key,
                         [](const EmbeddedPageDigests& page, std::string_view k) { return page.page < k; });
    // A page without an entry of its own gets an empty span, not an error.
    if (it == pages.end() || it->page != page_key) return {};
    return it->digests;
}

std::unique_ptr<platform::AssetTable> make_asset_table() {
    return std::make_unique<EmbeddedAssetTable>(embedded_assets());
}

}  // namespace brellwyn::shell
