/*
 * Checks the file helpers against real files in a TempDir: opening with and without following
 * links, reading and writing at an offset, changing size and mode, and passing descriptors on.
 * Opening gives either a descriptor or an error that compares with std::errc, so a test asserts
 * success before it uses the descriptor. Two tests change something the whole process shares,
 * descriptor 0 and the file mode mask, and put it back before they check the results.
 */
#include "os/file.h"

#include <fcntl.h>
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

// ASSERT needs a function that returns void, and it leaves only this helper: after a failure here
// the calling test is marked failed but still runs on.
void write_text(const fs::path& path, std::string_view text) {
    auto fd = create_for_writing(path, 0644);
    ASSERT_TRUE(fd) << fd.error().text();
    ASSERT_TRUE(write_all(fd->get(), text));
}

TEST(FileTest, CreatingEmptiesAnExistingFileAndRefusesALinkWhenAsked) {
    const TempDir dir;
    const fs::path target = dir.path() / "target";
    const fs::path link = dir.path() / "link";
    write_text(target, "earlier content");
    // Mode 0640, set explicitly so that the process's mask has no say in it. The open through the
    // link below asks for 0600, which must not replace it.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(target, link);

    const auto refused = create_for_writing(link, 0600, Follow::NoLinks);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(std::errc::too_many_symbolic_link_levels)) << refused.error().text();
    // The refusal has to come before any emptying, so the target still holds its text.
    EXPECT_EQ(read_file(target), "earlier content");

    // Followed, the link leads to the file, which is emptied and keeps its own mode.
    const auto followed = create_for_writing(link, 0600);
    ASSERT_TRUE(followed);
    const auto info = file_info(followed->get());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 0U);
    EXPECT_EQ(info->mode, 0640U);

    EXPECT_TRUE(open_for_reading(dir.path() / "missing").error().is(std::errc::no_such_file_or_directory));
    const auto missing = open_existing_for_writing(dir.path() / "missing");
    EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory));
    EXPECT_EQ(missing.error().text(), "No such file or directory");
    // Unlike create_for_writing, the failed open must not leave a new file behind.
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(FileTest, PositionedReadsAndWritesSizeAndMode) {
    const TempDir dir;
    const fs::path path = dir.path() / "file";
    write_text(path, "0123456789");

    auto writer = open_existing_for_writing(path);
    ASSERT_TRUE(writer);
    // Offsets count from the start of the file: abc at 4 replaces 456, and XY at 12 leaves bytes
    // 10 and 11 unwritten, for 14 bytes in all.
    ASSERT_TRUE(write_all_at(writer->get(), "abc", 4));
    ASSERT_TRUE(write_all_at(writer->get(), "XY", 12));  // past the end: a hole of zeros
    EXPECT_EQ(read_file(path), std::string("0123abc789\0\0XY", 14));

    ASSERT_TRUE(set_file_size(writer->get(), 6));
    ASSERT_TRUE(set_file_mode(writer->get(), 0751));
    const auto info = file_info(writer->get());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 6U);
    EXPECT_EQ(info->mode, 0751U);

    const auto reader = open_for_reading(path);
    ASSERT_TRUE(reader);
    char got[4] = {};
    // Cut to six bytes, the file is 0123ab, so three bytes from offset 2 are 23a.
    ASSERT_TRUE(read_exact_at(reader->get(), got, 3, 2));
    EXPECT_EQ(std::string(got, 3), "23a");
    // The file ends after three bytes.
    EXPECT_TRUE(read_exact_at(reader->get(), got, 4, 3).error().is(std::errc::io_error));
    // The descriptor was opened for reading only, so the kernel refuses the write.
    EXPECT_TRUE(write_all_at(reader->get(), "no", 0).error().is(std::errc::bad_file_descriptor));
}

TEST(FileTest, FileOnAStandardStreamNumberMovesAbove) {
    const TempDir dir;
    const fs::path path = dir.path() / "log";
    // With standard input closed, the next file opened takes its number.
    const int saved_stdin = ::dup(STDIN_FILENO);
    ASSERT_GE(saved_stdin, 0);
    ::close(STDIN_FILENO);
    // Nothing may leave the test between the close above and the dup2 below, or later tests would
    // run without standard input. So the results are kept in variables and checked once it is
    // back.
    auto created = create_for_writing(path, 0644);
    const auto created_number = created ? created->get().value() : -1;
    auto moved = created ? keep_off_standard_streams(std::move(*created)) : std::unexpected(created.error());
    ::dup2(saved_stdin, STDIN_FILENO);
    ::close(saved_stdin);

    EXPECT_EQ(created_number, STDIN_FILENO);
    ASSERT_TRUE(moved);
    EXPECT_GT(moved->get().value(), STDERR_FILENO);
    ASSERT_TRUE(write_all(moved->get(), "line\n"));
    EXPECT_EQ(read_file(path), "line\n");

    // A file above the standard numbers stays where it is.
    const NativeHandle number = moved->get();
    const auto kept = keep_off_standard_streams(std::move(*moved));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->get(), number);
}

TEST(FileTest, AHandOverToTheCRuntimeClosesWhatTheLibraryDidNotTake) {
    const TempDir dir;
    const fs::path path = dir.path() / "file";
    write_text(path, "x");
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken);
        auto file = open_for_reading(path);
        ASSERT_TRUE(file);
        int given = -1;
        EXPECT_EQ(hand_to_c_runtime(std::move(*file),
                                    [&](int descriptor) {
                                        given = descriptor;
                                        return taken;
                                    }),
                  taken);
        // Still -1 if the callback was never called.
        ASSERT_GE(given, 0);
        // A descriptor the library took stays open for it; one it refused is closed.
        EXPECT_EQ(::fcntl(given, F_GETFD) >= 0, taken);
        if (taken) {
            ::close(given);
        }
    }
}

TEST(FileTest, CreatedFilesGetTheRequestedModeLessTheMask) {
    const mode_t previous = ::umask(027);
    // Built while the mask is 027 but asked after the old mask is back, so the answers must rest
    // on the mask as it was at construction: 0666 less 027 is 0640.
    const CreatedFileModes modes;
    ::umask(previous);
    EXPECT_EQ(modes.of(0666), 0640U);
    EXPECT_EQ(modes.of(0777), 0750U);
}

}  // namespace
}  // namespace brellwyn::os
