#include "os/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/files.h"

namespace brellwyn::os {
namespace {

namespace fs = std::filesystem;
using brellwyn::test::read_file;
using brellwyn::test::TempDir;

void write_text(const fs::path& path, std::string_view text) {
    auto fd = create_for_writing(path, 0644);
    ASSERT_TRUE(fd) << errno_text(fd.error());
    ASSERT_EQ(write_all(fd->get(), text), 0);
}

TEST(FileTest, CreatingEmptiesAnExistingFileAndRefusesALinkWhenAsked) {
    const TempDir dir;
    const fs::path target = dir.path() / "target";
    const fs::path link = dir.path() / "link";
    write_text(target, "earlier content");
    fs::permissions(target, static_cast<fs::perms>(0640));
    fs::create_symlink(target, link);

    const auto refused = create_for_writing(link, 0600, Follow::NoLinks);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ELOOP);
    EXPECT_EQ(read_file(target), "earlier content");

    // Followed, the link leads to the file, which is emptied and keeps its own mode.
    const auto followed = create_for_writing(link, 0600);
    ASSERT_TRUE(followed);
    const auto info = file_info(followed->get());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 0U);
    EXPECT_EQ(info->mode, 0640U);

    EXPECT_EQ(open_for_reading(dir.path() / "missing").error(), ENOENT);
    EXPECT_EQ(open_existing_for_writing(dir.path() / "missing").error(), ENOENT);
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(FileTest, PositionedReadsAndWritesSizeAndMode) {
    const TempDir dir;
    const fs::path path = dir.path() / "file";
    write_text(path, "0123456789");

    auto writer = open_existing_for_writing(path);
    ASSERT_TRUE(writer);
    ASSERT_EQ(write_all_at(writer->get(), "abc", 4), 0);
    ASSERT_EQ(write_all_at(writer->get(), "XY", 12), 0);  // past the end: a hole of zeros
    EXPECT_EQ(read_file(path), std::string("0123abc789\0\0XY", 14));

    ASSERT_EQ(set_file_size(writer->get(), 6), 0);
    ASSERT_EQ(set_file_mode(writer->get(), 0751), 0);
    const auto info = file_info(writer->get());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 6U);
    EXPECT_EQ(info->mode, 0751U);

    const auto reader = open_for_reading(path);
    ASSERT_TRUE(reader);
    char got[4] = {};
    ASSERT_EQ(read_exact_at(reader->get(), got, 3, 2), 0);
    EXPECT_EQ(std::string(got, 3), "23a");
    EXPECT_EQ(read_exact_at(reader->get(), got, 4, 3), EIO);  // the file ends after three bytes
    EXPECT_EQ(write_all_at(reader->get(), "no", 0), EBADF);
}

TEST(FileTest, FileOnAStandardStreamNumberMovesAbove) {
    const TempDir dir;
    const fs::path path = dir.path() / "log";
    // With standard input closed, the next file opened takes its number.
    const int saved_stdin = ::dup(STDIN_FILENO);
    ASSERT_GE(saved_stdin, 0);
    ::close(STDIN_FILENO);
    auto created = create_for_writing(path, 0644);
    const int created_number = created ? created->get() : -1;
    auto moved = created ? keep_off_standard_streams(std::move(*created)) : std::unexpected(created.error());
    ::dup2(saved_stdin, STDIN_FILENO);
    ::close(saved_stdin);

    EXPECT_EQ(created_number, STDIN_FILENO);
    ASSERT_TRUE(moved);
    EXPECT_GT(moved->get(), STDERR_FILENO);
    ASSERT_EQ(write_all(moved->get(), "line\n"), 0);
    EXPECT_EQ(read_file(path), "line\n");

    // A file above the standard numbers stays where it is.
    const int number = moved->get();
    const auto kept = keep_off_standard_streams(std::move(*moved));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->get(), number);
}

}  // namespace
}  // namespace brellwyn::os
