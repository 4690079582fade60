// unpack_pack against archives made at test time with Python's zipfile and the zip tool, and the
// zip corpus in the shared test data.
#include "bootstrap/unpack.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "fixtures.h"
#include "support/corpus.h"

namespace brellwyn::bootstrap {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Unpacks real archives with unpack_pack and judges the result by what is left on disk: the tree,
// the modes, the error text and the staging folder. The fixture builds its archives anew for each
// test in a private folder, and m_target names the folder that a successful unpack replaces.
// unpack_error turns a result into one string and listing turns a tree into one sorted list, so a
// single comparison covers what must be there and what must not. Failure tests first install an
// old pack and then expect to find it untouched.
class Unpack : public ::testing::Test {
protected:
    void SetUp() override {
        const auto made = run_tool({"python3", BRELLWYN_BOOTSTRAP_ARCHIVE_SCRIPT, archives().string()});
        ASSERT_EQ(made.exit_code, 0) << made.output;
        // The target sits three levels below the private folder, which leaves room to look for
        // files that escaped one or two levels upwards. Nothing is created here: unpack_pack has
        // to make the missing parents itself.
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
            // The trailing slash tells an empty folder from an empty file. fs::relative resolves
            // symbolic links, so a real link would be listed under the path it leads to and not
            // under its own name.
            names.push_back(fs::relative(item.path(), root).generic_string() +
                            (item.is_directory() ? "/" : ""));
        }
        // Directory iteration has no fixed order. The sort compares bytes, so expected lists put
        // .pack-manifest.json before old.txt and a name that starts with ü after the ASCII ones.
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
    // old.txt is not in the list: the new pack replaces the old folder as a whole and is not
    // merged into it.
    EXPECT_EQ(listing(m_target),
              (std::vector<std::string>{"a/", "bin/", "bin/brellwyn-sidecar", "bin/plain", "bin/setuid-tool",
                                        "café.txt", "deep/", "deep/no/", "deep/no/dir/",
                                        "deep/no/dir/entry.bin", "inside.txt", "link", "top/",
                                        "top/readme.txt", "win/", "win/dir/", "win/dir/f.txt", "ünï.txt"}));
    // Nothing outside the target: the parent holds only it (the staging folder became the target).
    EXPECT_EQ(listing(m_target.parent_path()).front(), "brellwyn-core/");
    EXPECT_FALSE(fs::exists(m_dir.path() / "data" / "runtime" / "evil.txt"));
    EXPECT_FALSE(fs::exists(m_dir.path() / "data" / "evil2.txt"));
    // The machine may have an /abs.txt of its own, so only the archive's content counts as an
    // escape.
    EXPECT_FALSE(fs::exists("/abs.txt") && read_file("/abs.txt") == "evil");
    EXPECT_FALSE(fs::exists(staging_path_for(m_target)));

    EXPECT_EQ(read_file(m_target / "top/readme.txt"), "second");
    EXPECT_EQ(read_file(m_target / "deep/no/dir/entry.bin").size(), 100'000u);
    EXPECT_EQ(read_file(m_target / "win/dir/f.txt"), "backslashes");
    EXPECT_EQ(read_file(m_target / "café.txt"), "cp437");
    // A symbolic-link entry is a regular file holding the link's text.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_target / "link")));
    EXPECT_EQ(read_file(m_target / "link"), "bin/brellwyn-sidecar");

    // The umask can only be read by setting it, so it is changed and put back at once. The modes
    // expected below then hold under whatever mask the test runs with.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    auto mode_of = [](const fs::path& path) {
        struct stat info{};
        ::stat(path.c_str(), &info);
        // 07777 keeps the setuid, setgid and sticky bits beside the permissions, so one of them
        // left on a file would break the comparison.
        return info.st_mode & 07777;
    };
    // With a umask of 022 this is 0777 & ~022 = 0755, and the 0666 of the files that are not
    // executable becomes 0644.
    EXPECT_EQ(mode_of(m_target / "bin/brellwyn-sidecar"), 0777u & ~mask);
    EXPECT_EQ(mode_of(m_target / "bin/setuid-tool"), 0777u & ~mask);  // never setuid or setgid
    EXPECT_EQ(mode_of(m_target / "bin/plain"), 0666u & ~mask);
    EXPECT_EQ(mode_of(m_target / "top/readme.txt"), 0666u & ~mask);
}

TEST_F(Unpack, DirectoriesOnlyAndEmptyArchives) {
    ASSERT_EQ(unpack_error(archives() / "dirs-only.zip"), "ok");
    EXPECT_EQ(listing(m_target), (std::vector<std::string>{"one/", "one/two/"}));
    // This runs over the result of the first unpack, so an empty target also shows that one/ was
    // removed.
    ASSERT_EQ(unpack_error(archives() / "empty.zip"), "ok");
    EXPECT_TRUE(fs::is_directory(m_target));
    EXPECT_TRUE(fs::is_empty(m_target));
}

TEST_F(Unpack, FailuresKeepTheInstalledPack) {
    // An encrypted entry that comes last, after a plain one.
    const fs::path encrypted = archives() / "encrypted.zip";
    write_file(m_dir.path() / "src" / "plain.txt", "plain");
    write_file(m_dir.path() / "src" / "secret.txt", "secret");
    // zip adds to an archive that exists, so the second call appends the encrypted entry behind
    // the plain one. Running in src keeps folder names out of the entries.
    ASSERT_EQ(run_tool({"zip", "-q", encrypted.string(), "plain.txt"}, m_dir.path() / "src").exit_code, 0);
    ASSERT_EQ(
        run_tool({"zip", "-q", "-P", "pw", encrypted.string(), "secret.txt"}, m_dir.path() / "src").exit_code,
        0);

    struct Case {
        std::string archive;
        std::string error_start;
    };
    // Each fails after something was extracted (but the last); the staging folder goes with it.
    const Case cases[] = {
        {"encrypted.zip", "zip: unsupported Zip archive: Password required to decrypt file"},
        {"bzip2.zip", "zip: unsupported Zip archive: Compression method not supported"},
        {"lzma.zip", "zip: unsupported Zip archive: Compression method not supported"},
        {"crc.zip", "io: Invalid checksum"},
        {"local-header.zip", "zip: invalid Zip archive: "},
        {"deflate.zip", "io: "},
        {"not-a-zip.zip", "zip: invalid Zip archive: "},
    };
    for (const auto& c : cases) {
        install_old_pack();
        const std::string error = unpack_error(archives() / c.archive);
        EXPECT_TRUE(error.starts_with(c.error_start)) << c.archive << ": " << error;
        EXPECT_EQ(listing(m_target), (std::vector<std::string>{".pack-manifest.json", "old.txt"}))
            << c.archive;
        EXPECT_FALSE(fs::exists(staging_path_for(m_target))) << c.archive;
    }
}

// A small file system of its own (tmpfs, mounted for the test; root only).
class SmallVolume {
public:
    // Mounting needs privileges that an ordinary user lacks. A refusal is not an error here:
    // m_mounted stays false, and the path remains an ordinary folder.
    SmallVolume(const fs::path& at, std::string_view size) : m_path(at) {
        fs::create_directories(at);
        const std::string options = "size=" + std::string(size);
        m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    // A volume local to a test is destroyed before the fixture's m_dir, so the mount is detached
    // while its folder still exists. MNT_DETACH works even if a file on the volume is still open.
    ~SmallVolume() {
        if (m_mounted) {
            ::umount2(m_path.c_str(), MNT_DETACH);
        }
    }
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;
    [[nodiscard]] bool mounted() const { return m_mounted; }
    [[nodiscard]] std::uint64_t used_bytes() const {
        struct statvfs info{};
        ::statvfs(m_path.c_str(), &info);
        // Both counts are in units of f_frsize: with 4096-byte blocks, 256 in total and 250 free
        // give 6 * 4096 = 24576 bytes used.
        return static_cast<std::uint64_t>(info.f_blocks - info.f_bfree) * info.f_frsize;
    }

private:
    fs::path m_path;
    bool m_mounted = false;
};

TEST_F(Unpack, PackLargerThanTheFreeSpaceLeavesTheDiskAsItWas) {
    SmallVolume volume(m_dir.path() / "small", "1m");
    if (!volume.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    // 4 MiB of zeros deflate to a few KiB: the archive fits anywhere, its content does not.
    const fs::path archive = m_dir.path() / "inflates.zip";
    // small.txt comes first and fits; big.bin is 4 << 20 = 4194304 bytes, four times the volume,
    // so the space runs out after extraction has begun.
    const auto made = run_python(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('small.txt', 'fits')\n"
        "    z.writestr('big.bin', bytes(4 << 20))\n",
        {archive.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    // The staging folder is placed beside the target, so moving the target onto the small volume
    // moves the staging there too.
    m_target = m_dir.path() / "small" / "runtime" / "brellwyn-core";
    install_old_pack();
    const std::uint64_t used_before = volume.used_bytes();

    EXPECT_EQ(unpack_error(archive), "io: No space left on device");
    EXPECT_EQ(listing(m_target), (std::vector<std::string>{".pack-manifest.json", "old.txt"}));
    EXPECT_FALSE(fs::exists(staging_path_for(m_target)));
    EXPECT_EQ(volume.used_bytes(), used_before);
}

TEST_F(Unpack, StagingLeftOversAndObstacles) {
    // A left-over staging folder from an earlier failure goes before extraction starts.
    write_file(staging_path_for(m_target) / "stale" / "file", "stale");
    ASSERT_EQ(unpack_error(archives() / "dirs-only.zip"), "ok");
    EXPECT_EQ(listing(m_target), (std::vector<std::string>{"one/", "one/two/"}));

    // A plain file at the staging path fails with the system's text.
    write_file(staging_path_for(m_target), "in the way");
    EXPECT_EQ(unpack_error(archives() / "dirs-only.zip"), "io: Not a directory");
    // With the obstacle gone, the next error can only come from the absent archive.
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
    // Without this the loop would also pass if unpack_pack refused every archive.
    EXPECT_GT(unpacked, 10u);
    // A ZIP64 archive reads.
    ASSERT_TRUE(unpack_pack(corpus / "zip64.zip", m_dir.path() / "zip64" / "pack"));
    EXPECT_TRUE(fs::exists(m_dir.path() / "zip64" / "pack" / "README"));
}

}  // namespace
}  // namespace brellwyn::bootstrap
