/*
 * Turns a request path into a reply from the asset table. The path is decoded and mapped to a key
 * that exists, the entry under that key is decompressed, and the media type and, for .html keys,
 * the content policy are added. From then on the key that answered, not the requested path,
 * decides the type and the policy.
 */
#include "platform/asset_server.h"

#include <array>
#include <utility>

#include "core/mime.h"

namespace brellwyn::platform {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Negative, so that it can't be confused with the digit value 0.
    return -1;
}

// A "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                // Skips the two digits; the loop's own step passes the "%". Decoded output is not
                // read again, so "%2541" gives "%41" and not "A".
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view path) {
    std::string decoded = percent_decode(path);
    std::string_view relative = decoded;
    if (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    const std::string base = relative.empty() ? std::string("index.html") : std::string(relative);

    // The order is the priority. "/about" tries "/about", "/about.html" and "/about/index.html",
    // then falls back to "/index.html", so an unknown path gets the start page. Nothing is found
    // only when the table lacks that page too.
    const std::array<std::string, 4> candidates = {
        "/" + base,
        "/" + base + ".html",
        "/" + base + "/index.html",
        std::string("/index.html"),
    };
    for (const auto& key : candidates) {
        if (table.find(key)) return key;
    }
    return std::nullopt;
}

std::expected<AssetReply, PlatformError> serve_asset(const AssetTable& table, const ContentPolicy& policy,
                                                     std::string_view path) {
    auto key = resolve_asset_key(table, path);
    if (!key) return std::unexpected(PlatformError{PlatformErrorKind::AssetNotFound, std::string(path)});
    const auto entry = table.find(*key);
    if (!entry) return std::unexpected(PlatformError{PlatformErrorKind::AssetNotFound, *key});
    auto body = brotli_decompress(entry->compressed);
    if (!body) return std::unexpected(PlatformError{body.error().kind, *key + ": " + body.error().detail});

    AssetReply reply;
    reply.body = std::move(*body);
    reply.mime = entry->mime.empty() ? std::string(core::media_type_for(*key)) : std::string(entry->mime);
    if (ends_with(*key, ".html")) {
        reply.content_policy = policy_with_script_digests(policy.text, table.digests_for_page(*key));
    }
    // Moved last, since the type and policy above still read the key.
    reply.key = std::move(*key);
    return reply;
}

}  // namespace brellwyn::platform
