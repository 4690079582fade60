// unpack_pack against archives made at test time with Python's zipfile and the zip tool, and the
// zip corpus in the shared test data.
#include "bootstrap/unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures.h"
#include "support/corpus.h"

namespace brellwyn::bootstrap {
namespace {

using namespace test;
namespace fs = std::filesystem;

class Unpack : public ::testing::Test {
protected:
    void SetUp() override {
        const auto made = run_tool({"python3", BRELLWYN_BOOTSTRAP_ARCHIVE_SCRIPT, archives().string()});
        ASSERT_EQ(made.exit_code, 0) << made.output;
        m_target = m_dir.path() / "data" / "runtime" / "brellwyn-core";
    }
    [[nodiscard]] fs::path archives() const { return m_dir.path() / "archives"; }
    [[nodiscard]] std::string unpack_error(const fs::path& archive) {
        auto result = unpack_pack(archive, m_target);
        return result ? std::string("ok") : result.error().display();
    }
    // Every path below `root`, relative and sorted.
    static std::vector<std::string> listing(const fs::path& root) {
        std::vector<std::string> names;
        for (const auto& item : fs::recursive_directory_iterator(root)) {
            names.push_back(fs::relative(item.path(), root).generic_string() +
                            (item.is_directory() ? "/" : ""));
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    void install_old_pack() {
        write_file(m_target / "old.txt", "old pack");
        write_file(m_target / ".pack-manifest.json", "{}");
    }
    TempDir m_dir;
    fs::path m_target;
};

TEST_F(Unpack, ExtractsSafeEntriesAndLeavesOutTheRest) {
    install_old_pack();
    ASSERT_EQ(unpack_error(archives() / "normal.zip"), "ok");
    EXPECT_EQ(listing(m_target),
              (std::vector<std::string>{"a/", "bin/", "bin/brellwyn-sidecar", "bin/plain", "bin/setuid-tool",
                                        "café.txt", "deep/", "deep/no/", "deep/no/dir/",
                                        "deep/no/dir/entry.bin", "inside.txt", "link", "top/",
                                        "top/readme.txt", "win/", "win/dir/", "win/dir/f.txt", "ünï.txt"}));
    // Nothing outside the target: the parent holds only it (the staging folder became the target).
    EXPECT_EQ(listing(m_target.parent_path()).front(), "brellwyn-core/");
    EXPECT_FALSE(fs::exists(m_dir.path() / "data" / "runtime" / "evil.txt"));
    EXPECT_FALSE(fs::exists(m_dir.path() / "data" / "evil2.txt"));
    EXPECT_FALSE(fs::exists("/abs.txt") && read_file("/abs.txt") == "evil");
    EXPECT_FALSE(fs::exists(staging_path_for(m_target)));

    EXPECT_EQ(read_file(m_target / "top/readme.txt"), "second");
    EXPECT_EQ(read_file(m_target / "deep/no/dir/entry.bin").size(), 100'000u);
    EXPECT_EQ(read_file(m_target / "win/dir/f.txt"), "backslashes");
    EXPECT_EQ(read_file(m_target / "café.txt"), "cp437");
    // A symbolic-link entry is a regular file holding the link's text.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_target / "link")));
    EXPECT_EQ(read_file(m_target / "link"), "bin/brellwyn-sidecar");

    const mode_t mask = ::umask(022);
    ::umask(mask);
    auto mode_of = [](const fs::path& path) {
        struct stat info{};
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    };
    EXPECT_EQ(mode_of(m_target / "bin/brellwyn-sidecar"), 0777u & ~mask);
    EXPECT_EQ(mode_of(m_target / "bin/setuid-tool"), 0777u & ~mask);  // never setuid or setgid
    EXPECT_EQ(mode_of(m_target / "bin/plain"), 0666u & ~mask);
    EXPECT_EQ(mode_of(m_target / "top/readme.txt"), 0666u & ~mask);
}

TEST_F(Unpack, DirectoriesOnlyAndEmptyArchives) {
    ASSERT_EQ(unpack_error(archives() / "dirs-only.zip"), "ok");
    EXPECT_EQ(listing(m_target), (std::vector<std::string>{"one/", "one/two/"}));
    ASSERT_EQ(unpack_error(archives() / "empty.zip"), "ok");
    EXPECT_TRUE(fs::is_directory(m_target));
    EXPECT_TRUE(fs::is_empty(m_target));
}

TEST_F(Unpack, FailuresKeepTheInstalledPack) {
    // An encrypted entry that comes last, after a plain one.
    const fs::path encrypted = archives() / "encrypted.zip";
    write_file(m_dir.path() / "src" / "plain.txt", "plain");
    write_file(m_dir.path() / "src" / "secret.txt", "secret");
    ASSERT_EQ(run_tool({"zip", "-q", encrypted.string(), "plain.txt"}, m_dir.path() / "src").exit_code, 0);
    ASSERT_EQ(
        run_tool({"zip", "-q", "-P", "pw", encrypted.string(), "secret.txt"}, m_dir.path() / "src").exit_code,
        0);

    struct Case {
        std::string archive;
        std::string error_start;
        std::vector<std::string> staging;  // what the failed extraction left behind
    };
    const Case cases[] = {
        {"encrypted.zip", "zip: unsupported Zip archive: Password required to decrypt file", {"plain.txt"}},
        {"bzip2.zip", "zip: unsupported Zip archive: Compression method not supported", {"ok.txt"}},
        {"lzma.zip", "zip: unsupported Zip archive: Compression method not supported", {"ok.txt"}},
        {"crc.zip", "io: Invalid checksum", {"bad.txt", "before.txt"}},
        {"local-header.zip", "zip: invalid Zip archive: ", {"a.txt"}},
        {"deflate.zip", "io: ", {"a.txt", "stream.bin"}},
        {"not-a-zip.zip", "zip: invalid Zip archive: ", {}},
    };
    for (const auto& c : cases) {
        install_old_pack();
        const std::string error = unpack_error(archives() / c.archive);
        EXPECT_TRUE(error.starts_with(c.error_start)) << c.archive << ": " << error;
        EXPECT_EQ(listing(m_target), (std::vector<std::string>{".pack-manifest.json", "old.txt"}))
            << c.archive;
        EXPECT_EQ(listing(staging_path_for(m_target)), c.staging) << c.archive;
        if (c.archive == "crc.zip") {
            // The checksum is known wrong only once the whole entry has been written.
            EXPECT_EQ(read_file(staging_path_for(m_target) / "bad.txt"), "jello world, stored as is");
        }
    }
}

TEST_F(Unpack, StagingLeftOversAndObstacles) {
    // A left-over staging folder from an earlier failure goes before extraction starts.
    write_file(staging_path_for(m_target) / "stale" / "file", "stale");
    ASSERT_EQ(unpack_error(archives() / "dirs-only.zip"), "ok");
    EXPECT_EQ(listing(m_target), (std::vector<std::string>{"one/", "one/two/"}));

    // A plain file at the staging path fails with the system's text.
    write_file(staging_path_for(m_target), "in the way");
    EXPECT_EQ(unpack_error(archives() / "dirs-only.zip"), "io: Not a directory");
    fs::remove(staging_path_for(m_target));

    EXPECT_EQ(unpack_error(archives() / "absent.zip"), "io: No such file or directory");
}

TEST_F(Unpack, CorpusArchivesUnpackOrFailCleanly) {
    const fs::path corpus = testdata_dir() / "zip-go-archive-zip";
    if (!fs::is_directory(corpus)) {
        BRELLWYN_CORPUS_ABSENT("the zip corpus is absent at " << corpus);
    }
    std::size_t unpacked = 0;
    for (const auto& item : fs::directory_iterator(corpus)) {
        const auto name = item.path().filename().string();
        if (!name.ends_with(".zip")) {
            continue;
        }
        const fs::path root = m_dir.path() / "corpus" / name;
        const fs::path target = root / "runtime" / "pack";
        auto result = unpack_pack(item.path(), target);
        if (result) {
            ++unpacked;
            EXPECT_TRUE(fs::is_directory(target)) << name;
        } else {
            const auto kind = result.error().kind;
            EXPECT_TRUE(kind == PackFetchError::Kind::Zip || kind == PackFetchError::Kind::Io) << name;
        }
        // Nothing is ever written beside the target and its staging folder.
        for (const auto& entry : fs::directory_iterator(root / "runtime")) {
            const auto file = entry.path().filename();
            EXPECT_TRUE(file == "pack" || file == "pack.tmp") << name << ": " << file;
        }
    }
    EXPECT_GT(unpacked, 10u);
    // A ZIP64 archive reads.
    ASSERT_TRUE(unpack_pack(corpus / "zip64.zip", m_dir.path() / "zip64" / "pack"));
    EXPECT_TRUE(fs::exists(m_dir.path() / "zip64" / "pack" / "README"));
}

}  // namespace
}  // namespace brellwyn::bootstrap
