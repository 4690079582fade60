/*
 * Checks the media type chosen for a file name, with or without folders, by comparing
 * media_type_for with a table of expected types.
 */
#include "core/mime.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace brellwyn::core {
namespace {

TEST(MediaTypes, ByTheLastExtensionWithItsCaseElseOctetStream) {
    // Only the last extension counts, so a.js.map is JSON and not a script. Matching is
    // case-sensitive, and "/html" has no dot and therefore no extension.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"assets/index-Ab.js", "text/javascript; charset=utf-8"},
        {"/assets/inter-latin-400.woff2", "font/woff2"},
        {"/assets/inter-latin-400.woff", "font/woff"},
        // The build's style sheet: under nosniff, one of another type is not applied.
        {"/assets/index-Cq3.css", "text/css; charset=utf-8"},
        {"a.js.map", "application/json"},
        {"/INDEX.HTML", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
        {"/html", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(media_type_for(name), type) << name;
}

}  // namespace
}  // namespace brellwyn::core
