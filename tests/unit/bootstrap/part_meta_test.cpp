/*
 * Covers the small JSON record kept for a partial download and the SHA-256 digest of a file,
 * working on real files in a temporary directory. The record is tested as exact bytes when written
 * and as a whole value when read back. Failures differ by direction: writing and hashing return an
 * error with a kind, while reading a bad or absent record just gives no value.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bootstrap/download.h"
#include "bootstrap/sha256.h"
#include "support/files.h"

namespace brellwyn::bootstrap {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::TempDir;
using test::write_file;

TEST(PartMeta, PathReplacesTheExtension) {
    EXPECT_EQ(part_meta_path("/d/.dl/sidecar-core/sidecar-core.part"),
              fs::path("/d/.dl/sidecar-core/sidecar-core.part.meta"));
}

TEST(PartMeta, WritesCompactAndReadsBack) {
    TempDir dir;
    const fs::path path = dir.path() / "x.part.meta";
    // The values are chosen to break a careless writer: the quote must be escaped, and
    // 18446744073709551615 is 2^64 - 1, which neither a signed 64-bit integer nor a double can
    // hold exactly.
    const PartMeta meta{"http://127.0.0.1:1/p.zip", "ab\"c", 18446744073709551615ULL};
    ASSERT_TRUE(write_part_meta(path, meta));
    EXPECT_EQ(
        read_file(path),
        R"({"url":"http://127.0.0.1:1/p.zip","sha256_expected":"ab\"c","bytes_written":18446744073709551615})");
    EXPECT_EQ(read_part_meta(path), meta);
    // Replaced whole, not appended.
    ASSERT_TRUE(write_part_meta(path, PartMeta{"u", "s", 1}));
    // This record is shorter than the first, so leftover bytes of the old one would show in the
    // exact comparison.
    EXPECT_EQ(read_file(path), R"({"url":"u","sha256_expected":"s","bytes_written":1})");

    // The directory "missing" does not exist and the write does not create it, so the call fails.
    auto failed = write_part_meta(dir.path() / "missing" / "x.part.meta", meta);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, PackFetchError::Kind::Io);
}

TEST(PartMeta, ReadsLenientFormsAndIgnoresBadRecords) {
    TempDir dir;
    const fs::path path = dir.path() / "x.part.meta";
    const std::optional<PartMeta> good = PartMeta{"u", "s", 5};
    // Key order, unknown keys, the array form and trailing white space are accepted. The reader
    // gives no reason for a refusal, so a damaged record looks the same as no record.
    const std::pair<std::string, std::optional<PartMeta>> cases[] = {
        {R"({"url":"u","sha256_expected":"s","bytes_written":5})", good},
        {R"({"bytes_written":5,"extra":{"k":[1]},"sha256_expected":"s","url":"u"})", good},
        {R"(["u","s",5])", good},
        {"{\"url\":\"u\",\"sha256_expected\":\"s\",\"bytes_written\":5}\r\n\t ", good},
        {R"({"url":"u","sha256_expected":"s","bytes_written":5} x)", std::nullopt},
        {R"({"url":"u","sha256_expected":"s"})", std::nullopt},
        {R"({"url":"u","url":"u","sha256_expected":"s","bytes_written":5})", std::nullopt},
        {R"({"url":"u","sha256_expected":"s","bytes_written":-5})", std::nullopt},
        {R"({"url":"u","sha256_expected":"s","bytes_written":5.0})", std::nullopt},
        {R"({"url":"u","sha256_expected":"s","bytes_written":"5"})", std::nullopt},
        {R"({"url":null,"sha256_expected":"s","bytes_written":5})", std::nullopt},
        {R"(["u","s"])", std::nullopt},
        {"{\"url\":\"u\xff\",\"sha256_expected\":\"s\",\"bytes_written\":5}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        write_file(path, text);
        EXPECT_EQ(read_part_meta(path), expected) << text;
    }
    EXPECT_EQ(read_part_meta(dir.path() / "absent"), std::nullopt);
}

TEST(Sha256File, DigestsOfKnownContents) {
    TempDir dir;
    const fs::path path = dir.path() / "f";
    // 1,000,000 bytes are 15 blocks of 65,536 and a last one of 16,960, so the digest has to carry
    // over between reads.
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Crosses several 65,536-byte blocks with a partial last one.
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [content, digest] : cases) {
        write_file(path, content);
        auto got = sha256_file(path);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, digest);
    }
    auto missing = sha256_file(dir.path() / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, PackFetchError::Kind::Io);
    EXPECT_EQ(missing.error().display(), "io: No such file or directory");
    // On Linux a directory can be opened for reading and fails only when read, so this can take
    // another error path than the missing file. Only the kind is checked.
    auto directory = sha256_file(dir.path());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().kind, PackFetchError::Kind::Io);
}

}  // namespace
}  // namespace brellwyn::bootstrap
