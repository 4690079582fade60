/*
 * Closes and transfers the descriptor behind an owned NativeHandle, with a default-made handle as
 * the empty state.
 */
#include "os/unique_handle.h"

#include <unistd.h>

#include "os/posix/native.h"

namespace brellwyn::os {

UniqueHandle& UniqueHandle::operator=(UniqueHandle&& other) noexcept {
    // Without this test, moving an object onto itself would close its own descriptor.
    if (this != &other) {
        reset();
        m_handle = std::exchange(other.m_handle, NativeHandle());
    }
    return *this;
}

void UniqueHandle::reset() {
    if (m_handle.valid()) {
        ::close(posix::fd_of(m_handle));
        m_handle = NativeHandle();
    }
}

std::expected<void, SystemError> UniqueHandle::close_checked() {
    // Ownership ends whatever close returns, so a later reset has nothing left to close.
    const NativeHandle handle = std::exchange(m_handle, NativeHandle());
    if (handle.valid() && ::close(posix::fd_of(handle)) != 0) {
        return std::unexpected(posix::last_error());
    }
    return {};
}

}  // namespace brellwyn::os
