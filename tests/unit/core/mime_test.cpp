#include "core/mime.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace brellwyn::core {
namespace {

TEST(MediaTypes, ByTheLastExtensionWithItsCaseElseOctetStream) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"assets/index-Ab.js", "text/javascript; charset=utf-8"},
        {"/assets/inter-latin-400.woff2", "font/woff2"},
        {"/assets/inter-latin-400.woff", "font/woff"},
        {"a.js.map", "application/json"},
        {"/INDEX.HTML", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
        {"/html", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(media_type_for(name), type) << name;
}

TEST(MediaTypes, EveryExtensionOnceWithItsDotAndAType) {
    std::set<std::string_view> seen;
    for (const MediaType& entry : media_types()) {
        EXPECT_TRUE(entry.extension.starts_with('.')) << entry.extension;
        EXPECT_TRUE(seen.insert(entry.extension).second) << entry.extension;
        EXPECT_EQ(media_type_for("file" + std::string(entry.extension)), entry.type) << entry.extension;
    }
}

}  // namespace
}  // namespace brellwyn::core
