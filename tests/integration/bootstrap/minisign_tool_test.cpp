// The Minisign check against signatures made by the real minisign tool from keys made in the test.
#include <gtest/gtest.h>

#include "bootstrap/minisign.h"
#include "fixtures.h"

namespace brellwyn::bootstrap {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Each test gets two fresh key pairs and one manifest in its own folder; the second pair provides
// a well-formed signature by the wrong key.
class MinisignTool : public ::testing::Test {
protected:
    void SetUp() override {
        m_key = make_minisign_key(m_dir.path(), "release");
        m_other = make_minisign_key(m_dir.path(), "other");
        m_manifest = m_dir.path() / "manifest.json";
        write_file(m_manifest, "{\"manifest_version\":1,\"shell_version\":\"0.7.3\",\"packs\":{}}\n");
    }
    // Every call writes the same signature file, so the text is returned and earlier signatures
    // live on only as strings.
    std::string sign(const MinisignKey& key, bool legacy = false, std::string_view comment = {}) {
        const fs::path signature = m_dir.path() / "manifest.json.minisig";
        minisign_sign(key, m_manifest, legacy, comment, signature);
        return read_file(signature);
    }
    // Folds success and failure into one string, so a table row can state either outcome, down to
    // the exact error text.
    std::string verify(std::string_view bytes, std::string_view signature, std::string_view key) {
        auto result = verify_minisign(bytes, signature, key);
        return result ? std::string("ok") : result.error().display();
    }
    TempDir m_dir;
    MinisignKey m_key;
    MinisignKey m_other;
    fs::path m_manifest;
};

// Puts a carriage return before each line feed, "a\n" becoming "a\r\n"; the input is expected to
// have bare line feeds.
std::string with_crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

TEST_F(MinisignTool, VerifiesWhatTheToolSignsAndRefusesEveryChange) {
    const std::string bytes = read_file(m_manifest);
    const std::string key = m_key.public_text();
    const std::string prehashed = sign(m_key);
    const std::string legacy = sign(m_key, true);
    const std::string by_other = sign(m_other);
    const std::string commented = sign(m_key, false, "release 0.7.3");

    std::string edited_comment = commented;
    // Both texts are 13 characters long, so only one digit changes and the layout of the file
    // stays intact.
    edited_comment.replace(edited_comment.find("release 0.7.3"), 13, "release 0.7.4");
    // The search starts at size - 2 to step over the final line feed and find the one that ends
    // the third line; the + 1 keeps that line feed, so just the fourth line is lost.
    std::string three_lines = prehashed.substr(0, prehashed.rfind('\n', prehashed.size() - 2) + 1);

    std::string one_byte_changed = bytes;
    // Index 1 is the quote after the opening brace; the length stays the same, so only the content
    // can give the change away.
    one_byte_changed[1] = '\t';

    const std::string failed = "signature: The signature verification failed";
    struct Case {
        std::string name, bytes, signature, key, expected;
    };
    // Line endings may change in the signature and key texts, which are parsed by line, but not in
    // the manifest, whose exact bytes are signed. The edited comment fails because Minisign's
    // second signature covers the trusted comment. The legacy row is a genuine signature that is
    // refused for its algorithm alone.
    const Case cases[] = {
        {"prehashed", bytes, prehashed, key, "ok"},
        {"with a trusted comment", bytes, commented, key, "ok"},
        {"CR LF signature file", bytes, with_crlf(prehashed), key, "ok"},
        {"CR LF key text", bytes, prehashed, with_crlf(key), "ok"},
        {"lines after the fourth", bytes, prehashed + "extra\nlines\n", key, "ok"},
        {"legacy", bytes, legacy, key, "signature: Unexpected signature algorithm"},
        {"edited trusted comment", bytes, edited_comment, key, failed},
        {"another key", bytes, by_other, key,
         "signature: The signature was created with a different key than the one provided"},
        {"three lines", bytes, three_lines, key, "signature: Invalid encoding in minisign data"},
        {"one byte changed", one_byte_changed, prehashed, key, failed},
        {"line ending converted", with_crlf(bytes), prehashed, key, failed},
        {"blank added at the end", bytes + " ", prehashed, key, failed},
    };
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's
        // name tells which one failed.
        EXPECT_EQ(verify(c.bytes, c.signature, c.key), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace brellwyn::bootstrap
