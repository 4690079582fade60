#pragma once
// The system's handles to open files, pipes and process watches, and their one owner.
#include <cstdint>
#include <expected>
#include <utility>

#include "os/system_error.h"

namespace brellwyn::os {

// A handle as the backend hands it out (a file descriptor on POSIX systems, a HANDLE on Windows);
// only the backend looks at the number inside.
class NativeHandle {
public:
    constexpr NativeHandle() = default;
    constexpr explicit NativeHandle(std::intptr_t value) : m_value(value) {}

    [[nodiscard]] constexpr std::intptr_t value() const { return m_value; }
    [[nodiscard]] constexpr bool valid() const { return m_value != k_invalid; }
    friend constexpr bool operator==(NativeHandle, NativeHandle) = default;

private:
    static constexpr std::intptr_t k_invalid = -1;
    std::intptr_t m_value = k_invalid;
};

// Closed on destruction, movable, never copied.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(NativeHandle handle) : m_handle(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, NativeHandle())) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept;
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    [[nodiscard]] NativeHandle get() const { return m_handle; }
    [[nodiscard]] bool valid() const { return m_handle.valid(); }
    [[nodiscard]] NativeHandle release() { return std::exchange(m_handle, NativeHandle()); }
    void reset();
    // Closes and reports the close's own failure (a delayed write error shows only here).
    [[nodiscard]] std::expected<void, SystemError> close_checked();

private:
    NativeHandle m_handle;
};

}  // namespace brellwyn::os
