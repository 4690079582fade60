#pragma once
// Loopback ports for tests: one held so that connections to it are refused, and one found free
// for a program of the test that binds it itself.
#include <cstdint>
#include <string>

namespace brellwyn::test {

// A port on 127.0.0.1 that refuses connections: bound but never listening, and held so that no
// other server of a parallel test can take it meanwhile. A port that cannot be held fails the test.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    [[nodiscard]] std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    [[nodiscard]] std::string base_url() const;

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// A port on 127.0.0.1 that was free a moment ago, for a server that must bind it itself (another
// process). Nothing holds it in between, so prefer a RefusingPort, or a server's own port 0.
[[nodiscard]] std::uint16_t free_port();

}  // namespace brellwyn::test
