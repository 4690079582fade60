/*
 * Checks which answer require_kernel gives for what a SharedStateMap holds: the stored sidecar
 * handle, or a text explaining why there is none to use. Each table row fills a fresh map with an
 * optional handle and an optional bootstrap state, then compares the result. A stored handle
 * decides the answer by its alive flag, and the bootstrap state counts only when no handle is
 * stored. The last test keeps a write open in a second thread to show that the lookup returns
 * without waiting.
 */
#include "commands/kernel_lookup.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "bootstrap/state.h"
#include "sidecar/sidecar_handle.h"

namespace {

using namespace brellwyn;
using bootstrap::BootstrapErrorKind;
using bootstrap::BootstrapPhase;
using commands::require_kernel;

std::shared_ptr<sidecar::SidecarHandle> handle(bool alive) {
    auto h = std::make_shared<sidecar::SidecarHandle>();
    h->base_url = "http://127.0.0.1:9";
    // The flag is an atomic behind its own shared_ptr, so it has to be allocated separately from
    // the handle.
    h->alive = std::make_shared<std::atomic<bool>>(alive);
    return h;
}

bootstrap::SharedBootstrapState state_in(BootstrapPhase phase,
                                         std::optional<bootstrap::BootstrapError> error = {}) {
    auto state = bootstrap::make_shared_bootstrap_state();
    // The callback holds error by reference and moves from it, so this relies on write running it
    // before state_in returns.
    state->write([&](bootstrap::BootstrapState& s) {
        s.phase = phase;
        s.error = std::move(error);
    });
    return state;
}

TEST(KernelExplanations, HaveTheirFixedLengths) {
    EXPECT_EQ(commands::kernel_exited_text(),
              "Kernel sidecar exited after launch. See ~/.local/share/com.brellwyn.app/logs/sidecar.log.");
    EXPECT_EQ(commands::kernel_exited_text().size(), 89u);
    EXPECT_EQ(commands::kernel_failed_no_detail_text().size(), 105u);
    EXPECT_EQ(commands::kernel_not_running_text().size(), 104u);
    // Signature and hash failures give the user the same advice.
    EXPECT_EQ(commands::bootstrap_error_hint(BootstrapErrorKind::Signature),
              commands::bootstrap_error_hint(BootstrapErrorKind::Hash));
}

TEST(RequireKernel, ExplainsEachState) {
    const std::string disk_text =
        "Brellwyn's kernel didn't start: Couldn't write the kernel files (disk full or a permissions issue). "
        "Free "
        "space / check permissions and relaunch. (details: No space left on device)";
    struct Case {
        const char* what;
        std::shared_ptr<sidecar::SidecarHandle> kernel;
        bootstrap::SharedBootstrapState state;
        std::string expected;  // empty: the handle
    };
    // The message reappears in disk_text after the word details, while the kind selects the advice
    // before it.
    const bootstrap::BootstrapError disk{BootstrapErrorKind::Disk, "No space left on device"};
    // The rows with both a handle and an error phase fix the precedence: an alive kernel is
    // returned despite the disk error, and a dead one gives the exited text, not disk_text.
    const Case cases[] = {
        {"nothing stored", nullptr, nullptr, commands::kernel_not_running_text()},
        {"alive kernel", handle(true), state_in(BootstrapPhase::Error, disk), ""},
        {"dead kernel", handle(false), state_in(BootstrapPhase::Ready), commands::kernel_exited_text()},
        {"dead kernel, error phase", handle(false), state_in(BootstrapPhase::Error, disk),
         commands::kernel_exited_text()},
        {"error with record", nullptr, state_in(BootstrapPhase::Error, disk), disk_text},
        {"error without record", nullptr, state_in(BootstrapPhase::Error),
         commands::kernel_failed_no_detail_text()},
        {"downloading", nullptr, state_in(BootstrapPhase::DownloadingCore),
         commands::kernel_not_running_text()},
        {"ready without kernel", nullptr, state_in(BootstrapPhase::Ready),
         commands::kernel_not_running_text()},
    };
    for (const Case& c : cases) {
        core::SharedStateMap map;
        // A null column means that the map has no entry of that type, not that it stores a null
        // pointer.
        if (c.kernel) map.put_shared_state(c.kernel);
        if (c.state) map.put_shared_state(c.state);
        const auto found = require_kernel(map);
        if (c.expected.empty()) {
            ASSERT_TRUE(found) << c.what;
            // This compares pointers, so the caller must get the stored handle itself and not a
            // copy.
            EXPECT_EQ(*found, c.kernel) << c.what;
        } else {
            EXPECT_EQ(found, std::unexpected(c.expected)) << c.what;
        }
    }
}

TEST(RequireKernel, NeverWaitsForAWriter) {
    core::SharedStateMap map;
    auto state = state_in(BootstrapPhase::Error, bootstrap::BootstrapError{BootstrapErrorKind::Network, "x"});
    map.put_shared_state(state);
    // The writer opens holding from inside its callback, so the lookup below can't run before the
    // write has begun and see the Error phase.
    std::latch holding(1);
    std::latch release(1);
    std::thread writer([&] {
        state->write([&](bootstrap::BootstrapState&) {
            holding.count_down();
            release.wait();
        });
    });
    holding.wait();
    // While the write is open, the lookup answers as if no error were known. If it blocked,
    // release would never be counted down and the test would hang.
    EXPECT_EQ(require_kernel(map), std::unexpected(commands::kernel_not_running_text()));
    release.count_down();
    writer.join();
    EXPECT_NE(require_kernel(map).error(), commands::kernel_not_running_text());
}

}  // namespace
