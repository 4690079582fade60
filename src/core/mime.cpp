/*
 * Answers Content-Type lookups from one constant table, which media_types exposes whole and
 * media_type_for scans from top to bottom.
 */
#include "core/mime.h"

namespace brellwyn::core {

namespace {

constexpr MediaType k_types[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain; charset=utf-8"},
};

}  // namespace

std::span<const MediaType> media_types() { return k_types; }

// Matches the whole suffix with its dot, so "a.mjs" passes over ".js" and "a.js.map" gives
// "application/json". An empty name matches no entry and falls through to the default.
std::string_view media_type_for(std::string_view name) {
    for (const MediaType& entry : k_types) {
        if (name.ends_with(entry.extension)) return entry.type;
    }
    return "application/octet-stream";
}

}  // namespace brellwyn::core
