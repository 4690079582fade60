#pragma once
// What a window does when its page's web process ends while the window stays: it loads the page
// again, as at start, unless it has done so too often of late; then it shows a short page of its
// own that says so, and stays on it.
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace brellwyn::platform {

// Why the web process ended, as the web view reports it.
enum class PageEnd { Crashed, OutOfMemory, Ended };

enum class PageRecovery { Reload, ShowFailure };

// Thread ownership: the main thread's; one per window.
class PageReloadThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t k_reloads = 3;  // within k_window
    static constexpr std::chrono::seconds k_window{60};

    // The step after a page that ended at `now`: a reload while fewer than k_reloads were made in
    // the k_window before it; after that the failure page, for good.
    [[nodiscard]] PageRecovery page_ended(Clock::time_point now);
    // Reloads made in the k_window up to the last end.
    [[nodiscard]] std::size_t recent_reloads() const { return m_reloads.size(); }

private:
    std::deque<Clock::time_point> m_reloads;
    bool m_given_up = false;
};

// The log line of one end and what follows it, tagged "[platform]", with a final line feed.
[[nodiscard]] std::string page_end_log_line(PageEnd end, PageRecovery recovery, std::size_t reloads);

// The failure page: no script (the content policy, carried in the page, would refuse one anyway).
[[nodiscard]] std::string page_failure_html(std::string_view product_name, std::string_view content_policy);

}  // namespace brellwyn::platform
