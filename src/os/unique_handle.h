#pragma once
// The one owner of a file descriptor: closed on destruction, movable, never copied.
#include <utility>

namespace brellwyn::os {

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(int fd) : m_fd(fd) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept;
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }
    void reset();
    // Closes and reports the close's own failure as an errno value, 0 when it worked (a delayed
    // write error shows only here).
    [[nodiscard]] int close_checked();

private:
    int m_fd = -1;
};

}  // namespace brellwyn::os
