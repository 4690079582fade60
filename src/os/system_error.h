#pragma once
// A failure the system reported, in the system's own numbering and with the system's own text.
#include <string>
#include <system_error>

namespace brellwyn::os {

class SystemError {
public:
    // No failure.
    SystemError() = default;
    // `code` in the category its backend reports in (errno values on POSIX systems, the system's
    // error codes on Windows).
    explicit SystemError(std::error_code code) : m_code(code) {}
    // A failure of the given kind in the portable numbering.
    explicit SystemError(std::errc kind) : m_code(std::make_error_code(kind)) {}

    // The system's text ("No such file or directory").
    [[nodiscard]] std::string text() const { return m_code.message(); }
    [[nodiscard]] const std::error_code& code() const { return m_code; }
    // Whether it is a failure of the given kind, whatever the system's own number for it.
    [[nodiscard]] bool is(std::errc kind) const { return m_code == kind; }

private:
    std::error_code m_code;
};

}  // namespace brellwyn::os
