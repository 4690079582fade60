// One download try in a process of its own, so that a test can kill it at a chosen moment.
//   download_try <url> <part file> <sha256>
// Exits 0 on success, 1 with the failure's display text on standard error otherwise. The status is
// the result; the text only explains it, so a failed write of it changes nothing.
#include <cstdio>

#include "bootstrap/download.h"
#include "bootstrap/state.h"
#include "core/http.h"

int main(int argc, char** argv) {
    using namespace brellwyn;
    if (argc != 4) {
        (void)std::fputs("usage: download_try <url> <part file> <sha256>\n", stderr);
        return 2;
    }
    core::HttpClientOptions options;
    options.request_timeout = std::chrono::seconds(60);
    options.proxy = core::ProxyUse::Never;
    auto client = core::HttpClient::create(options);
    if (!client) {
        (void)std::fprintf(stderr, "%s\n", client.error().c_str());
        return 1;
    }
    auto state = bootstrap::make_shared_bootstrap_state();
    auto done = bootstrap::download_pack(**client, argv[1], argv[2], argv[3], state);
    if (!done) {
        (void)std::fprintf(stderr, "%s\n", done.error().display().c_str());
        return 1;
    }
    return 0;
}
