/*
 * Takes a loopback port by binding a TCP socket to port 0 without calling listen, so the kernel
 * picks a free port and refuses connections to it until the destructor closes the socket.
 */
#include "support/ports.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brellwyn::test {

RefusingPort::RefusingPort() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot hold a loopback port: " << std::strerror(errno);
        // m_port stays 0; the destructor still closes a socket that was opened.
        return;
    }
    m_port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
    if (m_fd >= 0) ::close(m_fd);
}

std::string RefusingPort::base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::uint16_t free_port() {
    const RefusingPort held;
    // The number is copied out before `held` is destroyed and lets go of the port.
    return held.port();
}

}  // namespace brellwyn::test
