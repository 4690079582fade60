// The local release: tools/make-release builds and signs it, tools/release-server serves it, and
// a bootstrap run installs the kernel from it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bootstrap/run.h"
#include "bootstrap/unpack.h"
#include "fixtures.h"

namespace brellwyn::bootstrap {
namespace {

using namespace test;
namespace fs = std::filesystem;

TEST(ReleaseTools, LocalReleaseInstallsTheKernel) {
#ifndef BRELLWYN_RELEASE_SERVER_BIN
    GTEST_SKIP() << "the release server is not part of this build";
#else
    if (!tool_available("minisign") || !tool_available("python3")) {
        GTEST_SKIP() << "minisign and python3 are needed by make-release";
    }
    TempDir dir;
    write_file(dir.path() / "kernel" / "brellwyn-sidecar", "#!/bin/sh\necho kernel\n");
    write_file(dir.path() / "kernel" / "lib" / "model.bin", std::string(70'000, 'm'));

    // Start the server on a free port first, so the manifest can name its address.
    const fs::path root = dir.path() / "release";
    fs::create_directories(root);
    BackgroundProcess server(
        {BRELLWYN_RELEASE_SERVER_BIN, "--root", root.string(), "--port", "0", "--quiet"});
    ASSERT_TRUE(server.started());
    const std::string listening = server.read_line();
    ASSERT_TRUE(listening.starts_with("listening on http://127.0.0.1:")) << listening;
    const std::string base = listening.substr(std::string_view("listening on ").size());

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
#endif
}

}  // namespace
}  // namespace brellwyn::bootstrap
