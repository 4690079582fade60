#pragma once
// Serving the asset table on the private origin: path resolution, decompression, the content
// policy on pages. Pure functions, so the rules are tested without a web view.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/asset_table.h"
#include "platform/content_policy.h"
#include "platform/platform_error.h"

namespace brellwyn::platform {

// The private origin the web view loads the page from. A custom scheme, so nothing outside the
// process can serve it and nothing else in the web view shares it.
inline constexpr std::string_view k_asset_scheme = "brellwyn";
inline constexpr std::string_view k_asset_origin = "brellwyn://app";

struct AssetReply {
    std::string key;                            // the table key that answered
    std::string body;                           // uncompressed bytes
    std::string mime;                           // "text/html; charset=utf-8", "text/javascript", ...
    std::optional<std::string> content_policy;  // set on .html replies
};

// The key that answers a request path: the path percent-decoded, its leading "/" removed, empty
// meaning "index.html"; then the path, the path + ".html", the path + "/index.html" and
// "index.html" are tried, each with "/" in front. Query and fragment are not part of `path`.
[[nodiscard]] std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view path);

// The whole reply for a request path.
[[nodiscard]] std::expected<AssetReply, PlatformError> serve_asset(const AssetTable& table,
                                                                   const ContentPolicy& policy,
                                                                   std::string_view path);

// Decompresses one Brotli stream.
[[nodiscard]] std::expected<std::string, PlatformError> brotli_decompress(
    std::span<const std::uint8_t> compressed);

}  // namespace brellwyn::platform
