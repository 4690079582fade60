/*
 * Closes and transfers an owned file descriptor, with -1 meaning that none is owned.
 */
#include "os/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace brellwyn::os {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void UniqueFd::reset() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

int UniqueFd::close_checked() {
    // Given up before the close, so a failed close is not repeated on a number that may already be
    // in use again.
    const int fd = std::exchange(m_fd, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

}  // namespace brellwyn::os
