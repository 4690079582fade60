/*
 * Checks that log lines reach both a file and standard error, by pointing the process's standard
 * error at a file and comparing the two texts byte for byte. The fixture redirects the descriptor
 * before each test and puts it back afterwards. SharedLog::open gives a handle whose copies share
 * one file and one broken flag, and setup_log and log_line write through it. Several cases take
 * one destination away, through an unopenable file, a broken lock or a pipe without a reader, and
 * check that the other still gets its lines.
 */
#include "core/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace brellwyn::core {
namespace {

using brellwyn::test::read_file;

// A private temporary folder and standard error redirected into a file inside it.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.empty());
        m_stderr_path = m_dir / "stderr.txt";
        // The original descriptor has to be duplicated before dup2 replaces it, or TearDown would
        // have nothing to restore.
        m_saved_stderr = ::dup(STDERR_FILENO);
        const int fd = ::open(m_stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // A fatal failure here skips the test body, yet TearDown still runs.
        ASSERT_GE(fd, 0);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    // dup2 closes whatever the test left on standard error, be it the capture file or a pipe,
    // before putting the saved descriptor in its place.
    void TearDown() override {
        ::dup2(m_saved_stderr, STDERR_FILENO);
        ::close(m_saved_stderr);
    }
    // Reads by path while the redirection is still active, so it sees what has been written so
    // far.
    std::string captured_stderr() const { return read_file(m_stderr_path); }

    const test::TempDir m_temp{"brellwyn-log"};
    // Must stay below m_temp: members are initialised in the order of declaration, and this one
    // reads the folder's path from it.
    const std::filesystem::path m_dir = m_temp.path();
    std::filesystem::path m_stderr_path;
    // -1 is no valid descriptor, so if SetUp stops before saving one, the calls in TearDown fail
    // and leave standard error as it is.
    int m_saved_stderr = -1;
};

TEST_F(LogTest, LineFormsOnStandardErrorAndInTheFile) {
    struct Case {
        std::string_view tag;
        std::string_view text;
        std::string_view line;
    };
    // Text passes through unchanged: nothing is trimmed or escaped, and a line feed inside it
    // starts a line without a tag.
    const Case cases[] = {
        {"setup", "setup() entered", "[setup] setup() entered\n"},
        {"sidecar", "", "[sidecar] \n"},
        {"brellwyn", "carriage\rreturn", "[brellwyn] carriage\rreturn\n"},
        {"sidecar/err", "two\nlines", "[sidecar/err] two\nlines\n"},
        {"sidecar", "  kept  \xC3\xA9 ", "[sidecar]   kept  \xC3\xA9 \n"},
    };
    const auto path = m_dir / "logs" / "sidecar.log";  // the folder does not exist yet
    const SharedLog log = SharedLog::open(path);
    ASSERT_TRUE(log.has_file());
    std::string expected;
    for (const Case& c : cases) {
        log_line(log, c.tag, c.text);
        expected += c.line;
    }
    setup_log(log, "bootstrap task spawned");
    expected += "[setup] bootstrap task spawned\n";
    EXPECT_EQ(read_file(path), expected);
    EXPECT_EQ(captured_stderr(), expected);
}

TEST_F(LogTest, OpeningTruncatesTheEarlierRunsLines) {
    const auto path = m_dir / "bootstrap.log";
    // The temporary stream is closed at the end of this statement, so the old text is on disk
    // before the log opens the file. Its length would make leftovers after a short new line
    // visible.
    std::ofstream(path) << std::string(100000, 'x') << "\n";
    const SharedLog log = SharedLog::open(path);
    setup_log(log, "setup() entered");
    EXPECT_EQ(read_file(path), "[setup] setup() entered\n");
}

TEST_F(LogTest, UnopenableFileGivesStandardErrorOnly) {
    std::ofstream(m_dir / "not-a-folder") << "file";
    // A regular file stands where a folder is needed, so opening fails whatever rights the user
    // has.
    const SharedLog log = SharedLog::open(m_dir / "not-a-folder" / "logs" / "bootstrap.log");
    EXPECT_FALSE(log.has_file());
    // Having no file is a state of its own, distinct from a broken one.
    EXPECT_FALSE(log.is_broken());
    setup_log(log, "still shown");
    log_line(SharedLog{}, "brellwyn", "empty log");
    EXPECT_EQ(captured_stderr(), "[setup] still shown\n[brellwyn] empty log\n");
}

TEST_F(LogTest, TwoThreadsWriteWholeLines) {
    const auto path = m_dir / "sidecar.log";
    const SharedLog log = SharedLog::open(path);
    constexpr int k_lines = 300;
    const std::string a(5000, 'a');
    const std::string b(7000, 'b');
    {
        // Each thread holds its own copy, so the lines stay whole only if copies share the lock.
        // The strings captured by reference outlive the threads, which join at the end of the
        // block.
        std::jthread first([&, copy = log] {
            for (int i = 0; i < k_lines; ++i) log_line(copy, "sidecar", a);
        });
        std::jthread second([&, copy = log] {
            for (int i = 0; i < k_lines; ++i) log_line(copy, "sidecar/err", b);
        });
    }
    std::istringstream lines(read_file(path));
    int count_a = 0;
    int count_b = 0;
    for (std::string line; std::getline(lines, line);) {
        // Whole lines are compared, and the two lengths differ, so any interleaving lands in the
        // last branch; the counts afterwards reveal lost lines.
        if (line == "[sidecar] " + a) {
            ++count_a;
        } else if (line == "[sidecar/err] " + b) {
            ++count_b;
        } else {
            ADD_FAILURE() << "mixed line of " << line.size() << " bytes";
        }
    }
    EXPECT_EQ(count_a, k_lines);
    EXPECT_EQ(count_b, k_lines);
}

TEST_F(LogTest, BrokenLockKeepsTheFileUntouchedAndStandardErrorGoing) {
    const auto path = m_dir / "sidecar.log";
    const SharedLog log = SharedLog::open(path);
    // A second handle on the same file is what this case is about.
    const SharedLog copy = log;  // NOLINT(performance-unnecessary-copy-initialization)
    log_line(log, "brellwyn", "before");
    SharedLogTestAccess::fail_inside_lock(log);
    EXPECT_TRUE(log.is_broken());
    EXPECT_TRUE(copy.is_broken());  // the flag belongs to the shared file, not to one copy
    log_line(copy, "brellwyn", "after");
    // The second line was written through the other copy and still stayed out of the file.
    EXPECT_EQ(read_file(path), "[brellwyn] before\n");
    EXPECT_EQ(captured_stderr(), "[brellwyn] before\n[brellwyn] after\n");
}

TEST_F(LogTest, StandardErrorPipeWithoutReaderDoesNotEndTheProcess) {
    // By default SIGPIPE ends the process, so reaching the last check is itself part of the
    // result.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::close(pipe_fds[0]);  // nobody reads: a write raises SIGPIPE
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[1]);
    const auto path = m_dir / "bootstrap.log";
    const SharedLog log = SharedLog::open(path);
    setup_log(log, "survived");
    setup_log(log, "twice");
    // The failed write to standard error must not keep either line from the file.
    EXPECT_EQ(read_file(path), "[setup] survived\n[setup] twice\n");
}

TEST_F(LogTest, RemovedFileLosesLinesWithoutError) {
    const auto path = m_dir / "bootstrap.log";
    const SharedLog log = SharedLog::open(path);
    std::filesystem::remove(path);  // another program may delete the file while the shell writes
    setup_log(log, "into the void");
    EXPECT_FALSE(log.is_broken());
    EXPECT_EQ(captured_stderr(), "[setup] into the void\n");
}

}  // namespace
}  // namespace brellwyn::core
