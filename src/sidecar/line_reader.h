#pragma once
// Reads a descriptor line by line through a fixed buffer. A line ends at "\n", a "\r" just before it
// is removed too, and a last line without a line end still counts. A line longer than the buffer is
// still one line. So that no output, however long, can exhaust the shell's memory, a line that
// grows past `max_line` bytes without a line end is handed out in parts of at most that size, cut
// between two UTF-8 characters.
#include <cstddef>
#include <string>
#include <vector>

#include "os/unique_handle.h"
#include "sidecar/kernel_contract.h"

namespace brellwyn::sidecar {

class LineReader {
public:
    enum class Status { Line, End, ReadError, InvalidUtf8 };
    struct Result {
        Status status = Status::End;
        std::string line;        // when Line; the bytes of the bad line when InvalidUtf8
        bool continues = false;  // a part of an overlong line: the line goes on in the next result
    };

    // Reads through `stream`, which stays owned by the caller.
    explicit LineReader(const os::UniqueHandle& stream, std::size_t buffer_size = k_line_buffer_size,
                        std::size_t max_line = k_max_line_size);

    // The next line; End at the end of the stream, ReadError on a failed read, InvalidUtf8 for a
    // line that is not valid UTF-8. After anything but Line the reader is done.
    [[nodiscard]] Result next_line();

private:
    const os::UniqueHandle& m_stream;
    std::vector<char> m_buffer;
    std::size_t m_max_line;
    std::string m_carry;  // the rest of an overlong line, handed out next
    std::size_t m_start = 0;
    std::size_t m_end = 0;
    bool m_eof = false;
};

}  // namespace brellwyn::sidecar
