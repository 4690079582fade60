#pragma once
// Fixtures of the installer's functional tests: private temporary folders, files, and the real
// tools (minisign, zip, python3) run as child processes.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/ports.h"

namespace brellwyn::bootstrap::test {

using brellwyn::test::read_file;
using brellwyn::test::RefusingPort;
using brellwyn::test::TempDir;
using brellwyn::test::write_file;

struct ToolResult {
    int exit_code = -1;
    std::string output;  // standard output and standard error together
};
// Runs a program found on PATH with the arguments, in `cwd` when given; standard input is empty.
ToolResult run_tool(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {});

// Runs a Python 3 program with the arguments (sys.argv[1:]).
ToolResult run_python(std::string_view program, const std::vector<std::string>& args = {});

// A Minisign key pair made with the real tool, unencrypted.
struct MinisignKey {
    std::filesystem::path public_key;
    std::filesystem::path secret_key;
    [[nodiscard]] std::string public_text() const;
};
MinisignKey make_minisign_key(const std::filesystem::path& folder, std::string_view name);
// Signs `file` into `file`.minisig (or `signature`), prehashed unless `legacy`.
void minisign_sign(const MinisignKey& key, const std::filesystem::path& file, bool legacy = false,
                   std::string_view trusted_comment = {}, const std::filesystem::path& signature = {});

// A program running in the background with its standard output piped to us; ended (SIGTERM, then
// reaped) when destroyed.
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& argv);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    // The next line of its standard output, without the line feed; empty at its end.
    [[nodiscard]] std::string read_line();
    [[nodiscard]] bool started() const { return m_pid > 0; }
    // Sends `signal` and reaps the process; the wait status.
    int signal_and_reap(int signal);

private:
    int m_pid = -1;
    int m_stdout = -1;
    std::string m_buffer;
};

[[nodiscard]] std::string sha256_hex(std::string_view bytes);
[[nodiscard]] std::filesystem::path testdata_dir();

}  // namespace brellwyn::bootstrap::test
