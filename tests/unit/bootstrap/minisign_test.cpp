/*
 * Checks minisign verification against signature files and keys read from the test data directory,
 * and against edited copies of them. Most tests call verify_minisign with the message, the
 * signature text and the key text, then compare its result, flattened to a string, with the exact
 * expected wording. Because several things can be wrong at once, the expected texts also fix the
 * order of the checks: key first, then algorithm and key identifier, then the cryptographic check.
 * Two tests call the decoding functions directly to reach details that the combined call does not
 * show.
 */
#include "bootstrap/minisign.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/corpus.h"

namespace brellwyn::bootstrap {
namespace {

namespace fs = std::filesystem;

// An empty optional means that the file could not be opened, which keeps an absent file apart from
// an empty one. Binary mode matters because signed messages and line endings must arrive byte for
// byte.
std::optional<std::string> testdata(const std::string& relative) {
    std::ifstream in(fs::path(BRELLWYN_TESTDATA_DIR) / relative, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A macro because it declares the variable in the caller's scope. It expands to several
// statements, so it needs a braced block around it, and the path expression is evaluated more than
// once. The variable is an optional that the tests dereference without another check.
#define REQUIRE_TESTDATA(var, path)                                                                     \
    const auto var = testdata(path);                                                                    \
    if (!(var)) {                                                                                       \
        BRELLWYN_CORPUS_ABSENT("test data " << (path) << " is absent under " << BRELLWYN_TESTDATA_DIR); \
    }

std::string replace_line(std::string_view text, std::size_t index, std::string_view with) {
    std::string out;
    std::size_t line = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // For a last line without a newline, start becomes size + 1 below, which ends the loop.
        if (end == std::string_view::npos) {
            end = text.size();
        }
        out += line == index ? std::string(with) : std::string(text.substr(start, end - start));
        out += '\n';
        start = end + 1;
        ++line;
    }
    return out;
}

// Lets success and failure share one table column: "ok", or the full error text with its prefix.
std::string detail_of(const std::expected<void, ManifestError>& result) {
    return result ? std::string("ok") : result.error().display();
}

TEST(Minisign, KnownAnswerVectors) {
    REQUIRE_TESTDATA(key, "minisign-jedisct1-vectors/minisign.pub");
    REQUIRE_TESTDATA(message, "minisign-jedisct1-vectors/test");
    // The prehashed signatures verify; the legacy ones are refused for their algorithm, whether or
    // not they match the message.
    const std::pair<std::string, std::string> cases[] = {
        {"test.prehashed-1556193335.minisig", "ok"},
        {"test.prehashed-1633700835.minisig", "ok"},
        {"test.prehashed-1635443258.minisig", "ok"},
        {"test.legacy-1555779966.minisig", "signature: Unexpected signature algorithm"},
        {"test.legacy-1635442742.minisig", "signature: Unexpected signature algorithm"},
    };
    for (const auto& [file, expected] : cases) {
        REQUIRE_TESTDATA(signature, "minisign-jedisct1-vectors/" + file);
        EXPECT_EQ(detail_of(verify_minisign(*message, *signature, *key)), expected) << file;
        // The same signature over another message fails the cryptographic check (legacy ones are refused
        // first).
        if (expected == "ok") {
            EXPECT_EQ(detail_of(verify_minisign("Test", *signature, *key)),
                      "signature: The signature verification failed");
        }
    }
}

TEST(Minisign, LegacyVerifiesOnlyWhenAllowed) {
    REQUIRE_TESTDATA(key_text, "minisign-aead/minisign.pub");
    REQUIRE_TESTDATA(message, "minisign-aead/message.txt");
    REQUIRE_TESTDATA(signature_text, "minisign-aead/message.txt.minisig");
    EXPECT_EQ(detail_of(verify_minisign(*message, *signature_text, *key_text)),
              "signature: Unexpected signature algorithm");
    // The same signature that was just refused passes once legacy ones are allowed, which shows
    // that the refusal is a rule about the algorithm and not a mismatch.
    auto key = decode_minisign_public_key("RWRQhGcHOBlzw4CoKyugkk4ioDfoxlXxC9LBx+VNhJ3w9w+cAxgvPsuo");
    auto signature = decode_minisign_signature(*signature_text);
    ASSERT_TRUE(key && signature);
    EXPECT_TRUE(minisign_check(*message, *signature, *key, LegacySignatures::Allowed));
}

TEST(Minisign, CrLfSignatureFileDecodes) {
    REQUIRE_TESTDATA(text, "minisign-aead/robtest.ps1.minisig");
    // Guards the test data itself: if the file's line endings had been converted, the checks below
    // would pass without testing anything.
    ASSERT_NE(text->find("\r\n"), std::string::npos);
    auto signature = decode_minisign_signature(*text);
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->key_id,
              (std::array<std::uint8_t, 8>{0x37, 0x97, 0x2f, 0x48, 0x3d, 0xe9, 0xd0, 0xe9}));
    // The global signature covers the trusted comment, so a carriage return left on its end would
    // change the signed bytes.
    EXPECT_FALSE(signature->trusted_comment.ends_with("\r"));
}

TEST(Minisign, PublicKeyTextRules) {
    REQUIRE_TESTDATA(message, "minisign-jedisct1-vectors/test");
    REQUIRE_TESTDATA(signature, "minisign-jedisct1-vectors/test.prehashed-1556193335.minisig");
    const std::string key = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";
    const std::string comment = "untrusted comment: minisign public key E7620F1842B4E81F";
    // The key line with another algorithm pair, still 42 bytes: "RWQ" decodes to "Ed", "RVg" to "EX".
    const std::string other_algorithm = "RVgf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";
    const std::string invalid = "bad pubkey: Invalid encoding in minisign data";
    // A valid key line has 56 Base64 characters for 42 bytes. Cutting it to 52 gives 39 bytes and
    // adding "AAAA" gives 45, both the wrong length; the "!" case keeps the length but is not
    // Base64. Empty lines before the key are skipped, while a line of blanks counts as the key
    // line.
    const std::pair<std::string, std::string> cases[] = {
        {comment + "\r\n" + key + "\r\n", "ok"},
        {comment + "\n\n" + key, "ok"},
        {"\n" + key + "\nnot read", "ok"},
        {" \t" + key + "\u3000 ", "ok"},  // trimmed of Unicode white space
        {comment + "\n", "bad pubkey: no key line"},
        {"", "bad pubkey: no key line"},
        {comment + "\n   \n" + key, invalid},   // blanks only: trims to nothing
        {" " + comment + "\n" + key, invalid},  // an indented comment is the key line
        {comment + "\n" + key.substr(0, 52), invalid},
        {comment + "\n" + key + "AAAA", invalid},
        {comment + "\n" + key.substr(0, 55) + "!", invalid},
        {comment + "\n" + other_algorithm,
         "bad pubkey: This signature algorithm is not supported by this implementation"},
    };
    for (const auto& [key_text, expected] : cases) {
        EXPECT_EQ(detail_of(verify_minisign(*message, *signature, key_text)), expected) << key_text;
    }
    // A bad key is reported even when the signature file is bad too.
    EXPECT_EQ(detail_of(verify_minisign(*message, "garbage", comment + "\n")), "bad pubkey: no key line");
}

TEST(Minisign, SignatureFileRules) {
    REQUIRE_TESTDATA(key, "minisign-jedisct1-vectors/minisign.pub");
    REQUIRE_TESTDATA(message, "minisign-jedisct1-vectors/test");
    REQUIRE_TESTDATA(good, "minisign-jedisct1-vectors/test.prehashed-1556193335.minisig");
    const std::string invalid = "signature: Invalid encoding in minisign data";
    std::string crlf;
    for (char c : *good) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    std::string no_final_newline = *good;
    // Drops the last byte, which is taken to be the newline that ends the file.
    no_final_newline.pop_back();
    // The base for edits to the second line: 100 Base64 characters for 74 bytes, so the cut to 96
    // characters below leaves 72.
    const std::string line2 =
        "RUQf6LRCGA9i559r3g7V1qNyJDApGip8MfqcadIgT9CuhV3EMhHoN1mGTkUidF/"
        "z7SrlQgXdy8ofjb7bNJJylDOocrCo8KLzZwo=";
    // The search starts before the final newline and so finds the one that ends the third line.
    // For "a\nb\nc\nd\n", of size 8, it starts at 6, finds 5 and keeps the first 6 characters.
    const std::string three_lines = good->substr(0, good->rfind('\n', good->size() - 2) + 1);
    // Edits that must get past decoding keep the length of the line. The fourth Base64 character
    // holds the low six bits of the third byte, the first one after the two algorithm bytes, so
    // "RUQA" changes the key identifier and leaves the algorithm alone.
    const std::pair<std::string, std::string> cases[] = {
        {*good, "ok"},
        {crlf, "ok"},
        {no_final_newline, "ok"},
        {*good + "a fifth line\nand a sixth\n", "ok"},
        {three_lines, invalid},
        {replace_line(*good, 1, line2 + " "), invalid},          // a blank after the Base64
        {replace_line(*good, 1, line2.substr(0, 96)), invalid},  // too short
        {replace_line(*good, 2, "trusted comment:timestamp"), invalid},
        {replace_line(*good, 3, "not base64"), invalid},
        // "RUQ" is "ED"; "RXg" makes "^x", an algorithm that no verifier knows.
        {replace_line(*good, 1, "RXg" + line2.substr(3)),
         "signature: This signature algorithm is not supported by this implementation"},
        // Another key identifier: refused before any cryptographic check.
        {replace_line(*good, 1, "RUQA" + line2.substr(4)),
         "signature: The signature was created with a different key than the one provided"},
        // The trusted comment edited: the global signature fails.
        {replace_line(*good, 2, "trusted comment: timestamp:1556193336\tfile:test"),
         "signature: The signature verification failed"},
    };
    for (const auto& [signature, expected] : cases) {
        EXPECT_EQ(detail_of(verify_minisign(*message, signature, *key)), expected) << signature;
    }
}

}  // namespace
}  // namespace brellwyn::bootstrap
