// What a window does after its page's web process ended: reload within the throttle, then the
// failure page for good; the log line and the failure page itself.
#include "platform/page_reload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace brellwyn::platform {
namespace {

using namespace std::chrono_literals;
using Clock = PageReloadThrottle::Clock;

TEST(PageReload, ReloadsAFewTimesAMinuteThenShowsTheFailurePageForGood) {
    constexpr auto R = PageRecovery::Reload;
    constexpr auto F = PageRecovery::ShowFailure;
    struct Case {
        const char* what;
        std::vector<Clock::duration> ends;  // after the start
        std::vector<PageRecovery> steps;
    };
    const std::vector<Case> cases = {
        {"one end", {0s}, {R}},
        {"three within a minute", {0s, 5s, 10s}, {R, R, R}},
        {"a fourth within the minute of the first", {0s, 5s, 10s, 59s}, {R, R, R, F}},
        {"killed every 5 s", {0s, 5s, 10s, 15s, 20s, 25s}, {R, R, R, F, F, F}},
        {"the minute counts from each reload", {0s, 30s, 50s, 60s, 90s, 110s}, {R, R, R, R, R, R}},
        {"given up stays given up", {0s, 1s, 2s, 3s, 10min}, {R, R, R, F, F}},
        {"an end an hour after the others", {0s, 1h, 2h, 3h, 4h}, {R, R, R, R, R}},
    };
    const Clock::time_point start{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PageReloadThrottle throttle;
        std::vector<PageRecovery> steps;
        steps.reserve(c.ends.size());
        for (const auto end : c.ends) steps.push_back(throttle.page_ended(start + 1h + end));
        EXPECT_EQ(steps, c.steps);
    }
}

TEST(PageReload, TheLogNamesTheReasonAndTheFailurePageRunsNothing) {
    EXPECT_EQ(page_end_log_line(PageEnd::Crashed, PageRecovery::Reload, 2),
              "[platform] the page's web process ended (it crashed): loading the page again (2 of 3 within "
              "60 s)\n");
    EXPECT_EQ(page_end_log_line(PageEnd::OutOfMemory, PageRecovery::ShowFailure, 3),
              "[platform] the page's web process ended (it passed its memory limit): 3 reloads within 60 s "
              "already, showing the failure page\n");
    EXPECT_NE(page_end_log_line(PageEnd::Ended, PageRecovery::Reload, 1).find("(it was ended)"),
              std::string::npos);

    const std::string html = page_failure_html("Brellwyn", "default-src 'self'; x-test \"q\" & <");
    EXPECT_NE(html.find("The page failed"), std::string::npos);
    EXPECT_NE(html.find("start Brellwyn again"), std::string::npos);
    // The policy travels with the page, its markup escaped, and the page has no script of its own.
    EXPECT_NE(html.find(R"(content="default-src 'self'; x-test &quot;q&quot; &amp; &lt;")"),
              std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find(" on"), std::string::npos);
}

}  // namespace
}  // namespace brellwyn::platform
