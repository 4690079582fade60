// The asset table: the generator's output over a small fixture folder, the table of this build's
// own web application, and the serving rules applied to them.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/asset_server.h"
#include "shell/app_context.h"
#include "shell/asset_table.h"
#include "support/files.h"

namespace brellwyn::shell {
// Declared outside the unnamed namespace because its definition is in a generated source; inside
// it, the name would be local to this file and would not link.
const EmbeddedAssets& fixture_assets();  // generated from fixture_dist by the build
}

namespace brellwyn::shell {
namespace {

const std::filesystem::path k_fixture = BRELLWYN_SHELL_FIXTURE_DIST;

using brellwyn::test::read_file;

// Builds the quoted form in which a content policy lists a script hash. The 32 digest bytes become
// 44 base64 characters, and EVP_EncodeBlock adds a NUL, so the 64-byte buffer is large enough.
std::string csp_digest(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char encoded[64];
    const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

// The window size that a Brotli stream's header declares (RFC 7932, section 9.1).
int brotli_window_bits(std::span<const std::uint8_t> stream) {
    // Reads the first bytes in little-endian order, as Brotli packs its bits from the lowest up.
    // The stream must not be empty.
    const unsigned bits = stream[0] | (stream.size() > 1 ? stream[1] << 8 : 0);
    if ((bits & 1) == 0) return 16;
    const unsigned n = (bits >> 1) & 7;
    // For example, a first byte ending in the bits 1011 has its lowest bit set and n = 5, which
    // gives the 22 that the tests expect.
    if (n != 0) return 17 + static_cast<int>(n);
    const unsigned m = (bits >> 4) & 7;
    return m == 0 ? 17 : 8 + static_cast<int>(m);
}

// Failures come back as marker texts rather than as an error, so a comparison in a test prints
// which step went wrong.
std::string decompressed(const platform::AssetTable& table, std::string_view key) {
    auto entry = table.find(key);
    if (!entry) return "<absent>";
    auto bytes = platform::brotli_decompress(entry->compressed);
    return bytes ? *bytes : "<undecodable>";
}

TEST(AssetGenerator, KeysSortedSourceMapsLeftOut) {
    const EmbeddedAssets& assets = fixture_assets();
    std::vector<std::string> keys;
    for (const EmbeddedFile& file : assets.files) keys.emplace_back(file.key);
    // Keys sort by byte value, so the capital C of Chunk.js comes before the small a of app.js.
    // The list is exact: a source map that slipped in would show as an extra key.
    EXPECT_EQ(keys, (std::vector<std::string>{"/about.html", "/assets/Chunk.js", "/assets/app.js",
                                              "/assets/style.css", "/docs/index.html", "/index.html"}));
}

TEST(AssetGenerator, EveryFileRoundTripsWithA22BitWindow) {
    const EmbeddedAssets& assets = fixture_assets();
    const EmbeddedAssetTable table(assets);
    for (const EmbeddedFile& file : assets.files) {
        // The leading slash has to go: joining a path that starts with one would discard the
        // fixture folder. The recorded size is that of the original file, not of the compressed
        // bytes.
        const std::string original = read_file(k_fixture / std::string(file.key.substr(1)));
        EXPECT_EQ(decompressed(table, file.key), original) << file.key;
        EXPECT_EQ(file.size, original.size()) << file.key;
        EXPECT_EQ(brotli_window_bits(file.compressed), 22) << file.key;
    }
}

TEST(AssetGenerator, ScriptDigestsInKeyOrder) {
    const EmbeddedAssets& assets = fixture_assets();
    ASSERT_EQ(assets.script_digests.size(), 2u);
    EXPECT_EQ(assets.script_digests[0], csp_digest(read_file(k_fixture / "assets/Chunk.js")));
    EXPECT_EQ(assets.script_digests[1], csp_digest(read_file(k_fixture / "assets/app.js")));
    // 53 is 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote.
    for (std::string_view digest : assets.script_digests) EXPECT_EQ(digest.size(), 53u);
    // The index page has an entry of its own but no digests in it, and about.html has no entry.
    // Both pages therefore get exactly the shared script digests below.
    ASSERT_EQ(assets.page_script_digests.size(), 1u);
    EXPECT_EQ(assets.page_script_digests[0].page, "/index.html");
    EXPECT_TRUE(assets.page_script_digests[0].digests.empty());

    const EmbeddedAssetTable table(assets);
    const std::vector<std::string> expected(assets.script_digests.begin(), assets.script_digests.end());
    EXPECT_EQ(table.digests_for_page("/index.html"), expected);
    EXPECT_EQ(table.digests_for_page("/about.html"), expected);
}

TEST(AssetServing, RequestPathsFindTheirFiles) {
    const EmbeddedAssetTable table(fixture_assets());
    const platform::ContentPolicy policy{std::string(k_content_policy)};
    struct Case {
        const char* path;
        const char* key;
        bool with_policy;
    };
    // The rows show the order of the lookup: the exact key, then the path with ".html", then
    // "index.html" below it, and at last the top index page. "/about" ends at the second step,
    // "/docs" at the third and "/wizard/step-2" at the last. Percent escapes are decoded before
    // the lookup, so "%61pp.js" finds app.js.
    const Case cases[] = {
        {"/", "/index.html", true},
        {"", "/index.html", true},
        {"/assets/app.js", "/assets/app.js", false},
        {"/about", "/about.html", true},
        {"/docs", "/docs/index.html", true},
        {"/wizard/step-2", "/index.html", true},      // a route of the page
        {"/assets/APP.js", "/index.html", true},      // keys are matched exactly
        {"/assets/app.js.map", "/index.html", true},  // source maps are not embedded
        {"/assets/%61pp.js", "/assets/app.js", false},
    };
    for (const Case& c : cases) {
        auto reply = platform::serve_asset(table, policy, c.path);
        ASSERT_TRUE(reply) << c.path;
        EXPECT_EQ(reply->key, c.key) << c.path;
        EXPECT_EQ(reply->body, read_file(k_fixture / std::string(std::string_view(c.key).substr(1))))
            << c.path;
        // In these rows the policy accompanies HTML pages, including the index page served as a
        // fallback, but not scripts.
        EXPECT_EQ(reply->content_policy.has_value(), c.with_policy) << c.path;
        if (c.with_policy) {
            // The script digests join the script sources, and 'self' stays.
            const std::string& text = *reply->content_policy;
            EXPECT_NE(text.find("'self'"), std::string::npos);
            for (std::string_view digest : fixture_assets().script_digests) {
                EXPECT_NE(text.find(digest), std::string::npos) << text;
            }
            // Adding the digests must leave the image rule's text as it was.
            EXPECT_NE(text.find("img-src 'self' data:"), std::string::npos);
        }
    }
}

// The table of this build's own web application.
TEST(EmbeddedWebApplication, IndexAndScriptDigestsMatchTheFiles) {
    // There is no source folder to compare with here, so the expected digests are computed from
    // the decompressed scripts themselves. Adding or renaming a script in the web application
    // needs no change to this test.
    const EmbeddedAssets& assets = embedded_assets();
    const EmbeddedAssetTable table(assets);
    ASSERT_TRUE(table.find("/index.html").has_value());
    EXPECT_TRUE(std::is_sorted(assets.files.begin(), assets.files.end(),
                               [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.key < b.key; }));
    std::vector<std::string> expected;
    for (const EmbeddedFile& file : assets.files) {
        EXPECT_FALSE(file.key.ends_with(".map")) << file.key;
        EXPECT_EQ(brotli_window_bits(file.compressed), 22) << file.key;
        if (!file.key.ends_with(".js")) continue;
        const std::string bytes = decompressed(table, file.key);
        EXPECT_EQ(bytes.size(), file.size) << file.key;
        expected.push_back(csp_digest(bytes));
    }
    // `expected` was filled in file order, so equality checks the order of the digests as well as
    // their values.
    EXPECT_EQ(std::vector<std::string>(assets.script_digests.begin(), assets.script_digests.end()), expected);
    EXPECT_EQ(table.digests_for_page("/index.html"), expected);
}

}  // namespace
}  // namespace brellwyn::shell
