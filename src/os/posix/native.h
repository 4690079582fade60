#pragma once
// How the POSIX backend reads the seam's types: a NativeHandle holds a file descriptor, a
// SystemError an errno value.
#include <cerrno>
#include <system_error>

#include "os/system_error.h"
#include "os/unique_handle.h"

namespace brellwyn::os::posix {

[[nodiscard]] inline int fd_of(NativeHandle handle) { return static_cast<int>(handle.value()); }
[[nodiscard]] inline NativeHandle handle_of(int fd) { return NativeHandle(fd); }
[[nodiscard]] inline SystemError errno_error(int error_number) {
    return SystemError(std::error_code(error_number, std::generic_category()));
}
// The failure of the call that just failed.
[[nodiscard]] inline SystemError last_error() { return errno_error(errno); }

}  // namespace brellwyn::os::posix
