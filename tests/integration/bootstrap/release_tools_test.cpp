// The local release: tools/make-release builds and signs it, tools/release-server serves it, and
// a bootstrap run installs the kernel from it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>

#include "bootstrap/run.h"
#include "bootstrap/unpack.h"
#include "fixtures.h"

namespace brellwyn::bootstrap {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The release server over `root` on a port of its own choosing.
BackgroundProcess start_release_server(const fs::path& root) {
    return BackgroundProcess(
        {BRELLWYN_RELEASE_SERVER_BIN, "--root", root.string(), "--port", "0", "--quiet"});
}

// The address that the server says it listens on; empty, with the test failed, when it does not.
std::string listening_address(BackgroundProcess& server) {
    if (!server.started()) {
        ADD_FAILURE() << "the release server did not start";
        return {};
    }
    const std::string listening = server.read_line();
    if (!listening.starts_with("listening on http://127.0.0.1:")) {
        ADD_FAILURE() << listening;
        return {};
    }
    return listening.substr(std::string_view("listening on ").size());
}

TEST(ReleaseTools, LocalReleaseInstallsTheKernel) {
    TempDir dir;
    write_file(dir.path() / "kernel" / "brellwyn-sidecar", "#!/bin/sh\necho kernel\n");
    write_file(dir.path() / "kernel" / "lib" / "model.bin", std::string(70'000, 'm'));

    // Start the server on a free port first, so the manifest can name its address.
    const fs::path root = dir.path() / "release";
    fs::create_directories(root);
    BackgroundProcess server = start_release_server(root);
    const std::string base = listening_address(server);
    ASSERT_FALSE(base.empty());

    const auto made = run_tool({"python3", BRELLWYN_MAKE_RELEASE_SCRIPT, "--kernel-dir",
                                (dir.path() / "kernel").string(), "--out", root.string(), "--base-url", base,
                                "--key-dir", (dir.path() / "keys").string(), "--pack-version", "2.0.1"});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const std::string key_line = made.output.substr(0, made.output.find('\n'));
    EXPECT_EQ(read_file(root / "public-key.txt"), key_line + "\n");

    auto state = make_shared_bootstrap_state();
    const fs::path data = dir.path() / "data";
    const std::string manifest_url = manifest_url_for(base);
    BootstrapOptions options;
    options.proxy = core::ProxyUse::Never;
    run_bootstrap({state, data, manifest_url, signature_url_for(manifest_url), key_line}, core::real_clock(),
                  options);

    const auto end = state->read([](const BootstrapState& s) { return s; });
    ASSERT_EQ(end.phase, BootstrapPhase::Ready) << (end.error ? end.error->message : "");
    const fs::path kernel = data / "runtime" / "brellwyn-core" / "brellwyn-sidecar";
    struct stat info{};
    ASSERT_EQ(::stat(kernel.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);
    EXPECT_EQ(read_file(data / "runtime" / "brellwyn-core" / "lib" / "model.bin").size(), 70'000u);
    const auto marker = read_file(data / "runtime" / "brellwyn-core" / std::string(k_pack_marker_name));
    EXPECT_NE(marker.find(R"("version":"2.0.1")"), std::string::npos) << marker;
}

// The server's answers: whole files, one byte range, 416 past the end, HEAD without a body, and 404
// for paths that climb out of its folder (plainly, encoded, or through a symbolic link).
TEST(ReleaseTools, ServerAnswersRangesHeadAndRefusesPathsOutOfItsFolder) {
    TempDir dir;
    const fs::path root = dir.path() / "release";
    write_file(root / "packs" / "p.zip", "0123456789");
    write_file(root / "empty.json", "");
    write_file(dir.path() / "secret.txt", "secret");
    fs::create_symlink(dir.path() / "secret.txt", root / "link.txt");
    BackgroundProcess server = start_release_server(root);
    const std::string base = listening_address(server);
    ASSERT_FALSE(base.empty());

    struct Case {
        std::vector<std::string> curl;  // after the common options
        std::string path;
        std::string status;
        std::string body;
        std::string header;  // a header line the answer must hold, or empty
    };
    const std::vector<Case> cases = {
        {{}, "/packs/p.zip", "200", "0123456789", "Content-Type: application/zip"},
        {{"-H", "Range: bytes=4-"}, "/packs/p.zip", "206", "456789", "Content-Range: bytes 4-9/10"},
        {{"-H", "Range: bytes=2-4"}, "/packs/p.zip", "206", "234", "Content-Range: bytes 2-4/10"},
        {{"-H", "Range: bytes=8-100"}, "/packs/p.zip", "206", "89", "Content-Range: bytes 8-9/10"},
        {{"-H", "Range: bytes=-3"}, "/packs/p.zip", "206", "789", "Content-Range: bytes 7-9/10"},
        {{"-H", "Range: bytes=10-"}, "/packs/p.zip", "416", "", "Content-Range: bytes */10"},
        {{"-H", "Range: bytes=5-3"}, "/packs/p.zip", "416", "", ""},
        {{"-H", "Range: bytes=0-"}, "/empty.json", "416", "", "Content-Range: bytes */0"},
        {{"-I"}, "/packs/p.zip", "200", "", "Content-Length: 10"},
        {{"-I", "-H", "Range: bytes=6-"}, "/packs/p.zip", "206", "", "Content-Length: 4"},
        {{"--path-as-is"}, "/../secret.txt", "404", "not found\n", ""},
        {{"--path-as-is"}, "/packs/../../secret.txt", "404", "not found\n", ""},
        {{}, "/%2e%2e/secret.txt", "404", "not found\n", ""},
        {{}, "/link.txt", "404", "not found\n", ""},
        {{}, "/packs", "404", "not found\n", ""},
        {{"-d", ""}, "/packs/p.zip", "405", "method not allowed\n", "Allow: GET, HEAD"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "10"};
        argv.insert(argv.end(), c.curl.begin(), c.curl.end());
        argv.push_back(base + c.path);
        const auto got = run_tool(argv);
        ASSERT_EQ(got.exit_code, 0) << c.path << ": " << got.output;
        const std::string& reply = got.output;
        const std::size_t head_end = reply.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos) << reply;
        const std::string head = reply.substr(0, head_end);
        SCOPED_TRACE(c.path + (c.curl.empty() ? "" : " " + c.curl.back()) + ":\n" + head);
        EXPECT_TRUE(head.starts_with("HTTP/1.1 " + c.status + " "));
        EXPECT_EQ(reply.substr(head_end + 4), c.body);
        if (!c.header.empty()) {
            EXPECT_NE(head.find(c.header + "\r\n"), std::string::npos);
        }
    }
}

// The port from an address "http://127.0.0.1:<port>".
int port_of(const std::string& base) { return std::stoi(base.substr(base.rfind(':') + 1)); }

// A connection to 127.0.0.1:`port` that has read the whole answer for `path`, whose body is
// `body`, and stays open; -1 on failure. Nothing is left unread, so closing it sends a FIN, not a
// reset.
int kept_alive_connection(int port, const std::string& path, std::string_view body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    std::string reply;
    while (!reply.ends_with(std::string("\r\n\r\n").append(body))) {
        std::array<char, 4096> chunk{};
        const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (got <= 0) {
            ::close(fd);
            return -1;
        }
        reply.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return fd;
}

// A restart binds at once although the last server's connections are still in TIME-WAIT, and a
// second server beside a running one is refused instead of sharing its port.
TEST(ReleaseTools, ServerRestartsOnAPortInTimeWaitAndRefusesASecondServer) {
    TempDir dir;
    const fs::path root = dir.path() / "release";
    write_file(root / "manifest.json", "{}");
    BackgroundProcess first = start_release_server(root);
    const std::string base = listening_address(first);
    ASSERT_FALSE(base.empty());
    const std::string port = std::to_string(port_of(base));
    const int connection = kept_alive_connection(port_of(base), "/manifest.json", "{}");
    ASSERT_GE(connection, 0);

    BackgroundProcess beside(
        {BRELLWYN_RELEASE_SERVER_BIN, "--root", root.string(), "--port", port, "--quiet"});
    ASSERT_TRUE(beside.started());
    EXPECT_EQ(beside.read_line(), "") << "a second server listens on the port of a running one";
    const int beside_status = beside.signal_and_reap(SIGTERM);
    EXPECT_TRUE(WIFEXITED(beside_status) && WEXITSTATUS(beside_status) == 1) << beside_status;

    // The server ends with the connection open, so it closes first and its side of the port waits
    // in TIME-WAIT once the client closes too.
    first.signal_and_reap(SIGTERM);
    ::close(connection);
    const auto waiting =
        run_tool({"ss", "-H", "-t", "-a", "-n", "state", "time-wait", "sport", "=", ":" + port});
    ASSERT_NE(waiting.output.find("127.0.0.1:" + port), std::string::npos)
        << "no connection in TIME-WAIT on the port, so the restart below proves nothing: " << waiting.output;
    BackgroundProcess restarted(
        {BRELLWYN_RELEASE_SERVER_BIN, "--root", root.string(), "--port", port, "--quiet"});
    EXPECT_EQ(listening_address(restarted), base);
}

}  // namespace
}  // namespace brellwyn::bootstrap
