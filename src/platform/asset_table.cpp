/*
 * Joins the digests shared by all pages with one page's own, copying the table's views into owned
 * strings.
 */
#include "platform/asset_table.h"

namespace brellwyn::platform {

std::vector<std::string> AssetTable::digests_for_page(std::string_view page_key) const {
    std::vector<std::string> out;
    for (auto digest : script_digests_impl()) out.emplace_back(digest);
    for (auto digest : page_script_digests_impl(page_key)) out.emplace_back(digest);
    return out;
}

}  // namespace brellwyn::platform
