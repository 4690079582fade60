#pragma once
// The compiled-in form of the web application: what the asset-table generator writes. Every part
// is constant data; nothing here is built or decompressed at start-up.
#include <cstddef>
#include <span>
#include <string_view>

namespace brellwyn::shell {

// One file of the web application, Brotli-compressed (22-bit window).
struct EmbeddedFile {
    std::string_view key;  // "/index.html", "/assets/index-abc.js"
    std::span<const unsigned char> compressed;
    std::size_t size;  // uncompressed bytes
};

// Script digests that apply to one page only.
struct EmbeddedPageDigests {
    std::string_view page;
    std::span<const std::string_view> digests;
};

struct EmbeddedAssets {
    std::span<const EmbeddedFile> files;               // sorted by key, byte order
    std::span<const std::string_view> script_digests;  // "'sha256-…'", ascending key order of the .js files
    std::span<const EmbeddedPageDigests> page_script_digests;  // sorted by page
};

// The web application built into this executable (the generated source defines it).
[[nodiscard]] const EmbeddedAssets& embedded_assets();

}  // namespace brellwyn::shell
