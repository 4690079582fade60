/*
 * Feeds bytes through a real pipe into a LineReader and checks the lines that come out: where they
 * end, how overlong ones are cut, and what stops the reader. The tests go through read_all, which
 * collects results until the first one that is not a line, and mostly compare the texts that
 * lines_of picks out. Tiny buffer and line limits bring the edge cases within reach of short
 * inputs.
 */
#include "sidecar/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "os/unique_handle.h"

namespace brellwyn::sidecar {
namespace {

// Writes `input` into a pipe from another thread and collects what the reader gives.
std::vector<LineReader::Result> read_all(const std::string& input, std::size_t buffer = k_line_buffer_size,
                                         std::size_t max_line = k_max_line_size) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // Owns the read end and closes it on return, which comes after the writer has been joined.
    os::UniqueHandle read_end(os::NativeHandle{fds[0]});
    // A pipe holds a limited amount, so writing a large input on this thread before reading would
    // block for good.
    std::thread writer([fd = fds[1], &input] {
        std::size_t done = 0;
        while (done < input.size()) {
            // One write may take only part of the input, hence the loop over the rest.
            ssize_t got = ::write(fd, input.data() + done, input.size() - done);
            if (got <= 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        ::close(fd);
    });
    LineReader reader(read_end, buffer, max_line);
    std::vector<LineReader::Result> results;
    for (;;) {
        results.push_back(reader.next_line());
        // The closing result is stored too, so results.back() tells why the reading stopped.
        if (results.back().status != LineReader::Status::Line) {
            break;
        }
    }
    // The reader stops at invalid UTF-8; drain so the writer can finish.
    char sink[4096];
    // Ends when read returns 0, which happens once the writer has closed its end.
    while (::read(fds[0], sink, sizeof sink) > 0) {
    }
    writer.join();
    return results;
}

std::vector<std::string> lines_of(const std::vector<LineReader::Result>& results) {
    std::vector<std::string> lines;
    for (const auto& r : results) {
        if (r.status == LineReader::Status::Line) {
            lines.push_back(r.line);
        }
    }
    return lines;
}

TEST(LineReader, SplitsLinesByTheRules) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"plain", "a\nb\n", {"a", "b"}},
        {"CR before LF removed", "a\r\nb\r\n", {"a", "b"}},
        {"lone CR kept", "a\rb\n", {"a\rb"}},
        {"last line without LF", "a\nb", {"a", "b"}},
        {"last line CR without LF kept", "a\r", {"a\r"}},
        {"empty lines", "\n\n", {"", ""}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto results = read_all(c.input);
        EXPECT_EQ(lines_of(results), c.lines);
        EXPECT_EQ(results.back().status, LineReader::Status::End);
    }
}

TEST(LineReader, LineLongerThanTheBufferIsOneLine) {
    const std::string long_line(20000, 'x');
    auto results = read_all(long_line + "\r\nshort\n");
    EXPECT_EQ(lines_of(results), (std::vector<std::string>{long_line, "short"}));
    // A CR LF split across two reads of a tiny buffer is still one line end.
    EXPECT_EQ(lines_of(read_all("ab\r\ncd\r\n", 3)), (std::vector<std::string>{"ab", "cd"}));
}

TEST(LineReader, EndlessLineComesInBoundedPartsCutBetweenCharacters) {
    // With at most 4 bytes a part, ten letters give 4, 4 and 2, and the line feed then ends the
    // third part without adding an empty line.
    EXPECT_EQ(lines_of(read_all("aaaaaaaaaa\nb", 3, 4)),
              (std::vector<std::string>{"aaaa", "aaaa", "aa", "b"}));
    // "é" is two bytes and "€" three: no part starts inside a character.
    EXPECT_EQ(lines_of(read_all("abc\xc3\xa9\xe2\x82\xac!", 2, 4)),
              (std::vector<std::string>{"abc", "\xc3\xa9", "\xe2\x82\xac!"}));
    // Three full parts use up 3 * k_max_line_size bytes, which leaves the five letters of the
    // fourth.
    const std::string huge(3 * k_max_line_size + 5, 'z');
    auto lines = lines_of(read_all(huge));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].size(), k_max_line_size);
    EXPECT_EQ(lines[3], "zzzzz");
}

TEST(LineReader, InvalidUtf8EndsTheReader) {
    auto results = read_all("good\nbad \xc3\x28\nafter\n");
    // "\xc3" opens a two-byte character that "\x28" cannot continue. The start of that line is not
    // given out, and "after" is never reached.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].line, "good");
    EXPECT_EQ(results[1].status, LineReader::Status::InvalidUtf8);
}

}  // namespace
}  // namespace brellwyn::sidecar
