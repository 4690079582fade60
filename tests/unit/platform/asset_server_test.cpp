/*
 * Checks how a request path turns into a served file, using a table in memory whose files are
 * brotli-compressed like the real input of the server. A path is first resolved to a table key,
 * then the bytes are decompressed, and the reply gets a type and, for HTML pages, a content
 * policy. That policy is the configured one with the script digests of the table and of the single
 * page joined in, and the last test covers this joining on its own. Failures are also covered: no
 * page to fall back to, and streams that are cut short or too long.
 */
#include "platform/asset_server.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace brellwyn::platform {
namespace {

// The size variable goes in as the room available and comes back as the number of bytes written.
// The final resize therefore matters: without it the unused rest of the buffer would count as part
// of the stream, and trailing bytes are an error when serving.
std::vector<std::uint8_t> compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// The digest views point into strings held by the same object, so m_digests and m_page_digests
// must not change once the constructor has run. A copied table would carry views into the
// original's strings.
class MapTable final : public AssetTable {
public:
    MapTable(const std::map<std::string, std::string>& files, std::vector<std::string> digests,
             std::map<std::string, std::vector<std::string>> page_digests = {})
        : m_digests(std::move(digests)), m_page_digests(std::move(page_digests)) {
        // The loops below read the members and not the parameters, because the digest parameters
        // have already been moved from.
        for (const auto& [key, text] : files) m_files[key] = compress(text);
        for (const auto& d : m_digests) m_digest_views.emplace_back(d);
        for (const auto& [page, list] : m_page_digests) {
            auto& views = m_page_views[page];
            for (const auto& d : list) views.emplace_back(d);
        }
    }
    // Stores bytes without compressing them and replaces an existing entry, which lets a test
    // plant a damaged stream under a key.
    void put_raw(const std::string& key, std::vector<std::uint8_t> bytes) { m_files[key] = std::move(bytes); }

protected:
    std::optional<AssetEntry> find_impl(std::string_view key) const override {
        auto it = m_files.find(std::string(key));
        if (it == m_files.end()) return std::nullopt;
        return AssetEntry{it->second, {}};
    }
    std::span<const std::string_view> script_digests_impl() const override { return m_digest_views; }
    // A page without digests of its own gives an empty span, so only the shared ones apply to it.
    std::span<const std::string_view> page_script_digests_impl(std::string_view page) const override {
        auto it = m_page_views.find(std::string(page));
        return it == m_page_views.end() ? std::span<const std::string_view>{} : it->second;
    }

private:
    std::map<std::string, std::vector<std::uint8_t>> m_files;
    std::vector<std::string> m_digests;
    std::vector<std::string_view> m_digest_views;
    std::map<std::string, std::vector<std::string>> m_page_digests;
    std::map<std::string, std::vector<std::string_view>> m_page_views;
};

// Has no script-src on purpose of the tests below: the digests then need a new directive built
// from default-src.
constexpr const char* k_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

// Returned as a temporary, so the table is constructed directly in the caller's variable and its
// views stay valid.
MapTable sample_table() {
    return MapTable({{"/index.html", "<p>index</p>"},
                     {"/assets/index-Ab.js", "console.log(1)"},
                     {"/assets/a b.css", "p{}"},
                     {"/docs.html", "<p>docs</p>"},
                     {"/guide/index.html", "<p>guide</p>"},
                     {"/assets/font.woff2", std::string("\0\1\2", 3)}},
                    {"'sha256-one'", "'sha256-two'"}, {{"/docs.html", {"'sha256-docs'"}}});
}

TEST(AssetServer, ResolvesRequestPathsByTheServingRules) {
    const auto table = sample_table();
    struct Case {
        const char* path;
        const char* key;
    };
    // The path is percent-decoded and looked up. /docs is found by adding .html and /guide by
    // adding /index.html. What matches nothing gets /index.html, so routes handled inside the page
    // still load it.
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/index-Ab.js", "/assets/index-Ab.js"},
        {"/assets/INDEX-AB.JS", "/index.html"},  // keys match exactly: case differs, no entry
        {"/some/route", "/index.html"},
        {"/docs", "/docs.html"},
        {"/guide", "/guide/index.html"},
        {"/assets/a%20b.css", "/assets/a b.css"},
        {"/assets/a%2", "/index.html"},  // a broken escape stays as it is and finds nothing
        {"/assets/", "/index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(resolve_asset_key(table, c.path).value_or("(none)"), c.key);
    }
}

TEST(AssetServer, ServesPlainBytesWithTypesAndThePolicyOnPagesOnly) {
    const auto table = sample_table();
    const ContentPolicy policy{k_policy};
    struct Case {
        const char* path;
        const char* body;
        const char* mime;
        // No value means the reply must carry no policy, as for scripts, styles and fonts.
        std::optional<std::string> csp;
    };
    // The new script-src starts with the 'self' taken from default-src, then lists the table's
    // digests in order. For /docs the page's own digest follows the shared ones.
    const std::string with_shared = std::string(k_policy) + "; script-src 'self' 'sha256-one' 'sha256-two'";
    const Case cases[] = {
        {"/", "<p>index</p>", "text/html; charset=utf-8", with_shared},
        {"/nowhere", "<p>index</p>", "text/html; charset=utf-8", with_shared},
        {"/docs", "<p>docs</p>", "text/html; charset=utf-8", with_shared + " 'sha256-docs'"},
        {"/assets/index-Ab.js", "console.log(1)", "text/javascript; charset=utf-8", std::nullopt},
        {"/assets/a%20b.css", "p{}", "text/css; charset=utf-8", std::nullopt},
        {"/assets/font.woff2", "\0\1\2", "font/woff2", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto reply = serve_asset(table, policy, c.path);
        ASSERT_TRUE(reply) << reply.error().text();
        // The font starts with a zero byte, where strlen would stop at length 0, so its length of
        // 3 is given by hand.
        EXPECT_EQ(reply->body,
                  std::string_view(
                      c.body, std::string_view(c.path) == "/assets/font.woff2" ? 3 : std::strlen(c.body)));
        EXPECT_EQ(reply->mime, c.mime);
        EXPECT_EQ(reply->content_policy, c.csp);
    }
}

TEST(AssetServer, MissingIndexAndBrokenStreamsAreErrors) {
    // With no /index.html even the fallback finds nothing, which is the one way an unknown path
    // becomes an error here.
    MapTable no_index({{"/assets/x.js", "x"}}, {});
    auto missing = serve_asset(no_index, ContentPolicy{k_policy}, "/nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, PlatformErrorKind::AssetNotFound);

    auto table = sample_table();
    auto good = compress("<p>index</p>");
    auto half = good;
    half.resize(good.size() / 2);
    table.put_raw("/index.html", std::move(half));
    auto truncated = serve_asset(table, ContentPolicy{k_policy}, "/");
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error().kind, PlatformErrorKind::AssetDecode);
    // The message names the resolved key, /index.html, and not the requested path "/".
    EXPECT_EQ(truncated.error().text(), "failed to decompress asset: /index.html: truncated stream");

    // One extra byte after a complete stream is refused too, so the stream must end exactly where
    // the entry ends.
    good.push_back(0);
    table.put_raw("/index.html", good);
    EXPECT_FALSE(serve_asset(table, ContentPolicy{k_policy}, "/"));
}

TEST(AssetServer, LargeFilesComeBackWhole) {
    std::string big(3 * 1024 * 1024 + 7, '\0');
    // The values run 0, 131, 11 and so on, and repeat only after 251 bytes. A lost or repeated
    // block of a power-of-two size would shift the pattern and show up in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) % 251);
    MapTable table({{"/index.html", "i"}, {"/assets/big.js", big}}, {});
    auto reply = serve_asset(table, ContentPolicy{k_policy}, "/assets/big.js");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, big);
}

TEST(ContentPolicy, DigestsJoinTheScriptSources) {
    const std::vector<std::string> two = {"'sha256-a'", "'sha256-b'"};
    struct Case {
        const char* policy;
        std::vector<std::string> digests;
        const char* expected;
    };
    // Once a policy has a script-src, browsers no longer use default-src for scripts, so its
    // sources are copied across; otherwise the page's own script files would be blocked. An
    // existing directive is extended, whatever its letter case, and a trailing semicolon is
    // dropped. With neither directive the digests stand alone, and with no digests the policy
    // stays unchanged.
    const Case cases[] = {
        {k_policy, two,
         "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self' "
         "'sha256-a' 'sha256-b'"},
        {k_policy, {}, k_policy},
        {"default-src 'self'; script-src 'self' https://x", two,
         "default-src 'self'; script-src 'self' https://x 'sha256-a' 'sha256-b'"},
        {"Script-Src 'self';", two, "Script-Src 'self' 'sha256-a' 'sha256-b'"},
        {"img-src data:", two, "img-src data:; script-src 'sha256-a' 'sha256-b'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy);
        EXPECT_EQ(policy_with_script_digests(c.policy, c.digests), c.expected);
    }
}

}  // namespace
}  // namespace brellwyn::platform
