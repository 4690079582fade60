#include "sidecar/line_reader.h"

#include <cstring>

#include "core/text.h"
#include "os/file.h"

namespace brellwyn::sidecar {

LineReader::LineReader(const os::UniqueHandle& stream, std::size_t buffer_size, std::size_t max_line)
    : m_stream(stream),
      m_buffer(buffer_size == 0 ? 1 : buffer_size),
      m_max_line(max_line < 4 ? 4 : max_line) {}

LineReader::Result LineReader::next_line() {
    std::string line = std::move(m_carry);
    m_carry.clear();
    bool have_bytes = !line.empty();
    bool ended_by_newline = false;
    bool continues = false;
    for (;;) {
        // Look for a line end in what the buffer holds.
        const char* begin = m_buffer.data() + m_start;
        const char* end = m_buffer.data() + m_end;
        const void* nl = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
        if (nl != nullptr) {
            const char* stop = static_cast<const char*>(nl);
            line.append(begin, stop);
            m_start = static_cast<std::size_t>(stop - m_buffer.data()) + 1;
            ended_by_newline = true;
            break;
        }
        // No line end yet: keep the bytes (a line may outgrow the buffer) and read more.
        if (begin != end) {
            line.append(begin, end);
            have_bytes = true;
        }
        m_start = m_end = 0;
        if (line.size() > m_max_line) {
            // Never cut right before a UTF-8 continuation byte, so each part stays valid on its own.
            std::size_t cut = m_max_line;
            while (cut > m_max_line - 4 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
                --cut;
            }
            m_carry = line.substr(cut);
            line.resize(cut);
            continues = true;
            break;
        }
        if (m_eof) {
            if (!have_bytes) {
                return Result{Status::End, {}};
            }
            break;  // a last line without a line end still counts
        }
        const auto got = os::read_some(m_stream.get(), m_buffer.data(), m_buffer.size());
        if (!got) {
            return Result{Status::ReadError, {}};
        }
        if (*got == 0) {
            m_eof = true;
        } else {
            m_end = *got;
        }
    }
    // Only a CR right before the LF belongs to the line end.
    if (ended_by_newline && !line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (!core::is_valid_utf8(line)) {
        m_eof = true;
        m_start = m_end = 0;
        return Result{Status::InvalidUtf8, std::move(line)};
    }
    return Result{Status::Line, std::move(line), continues};
}

}  // namespace brellwyn::sidecar
