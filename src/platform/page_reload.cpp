/*
 * Decides what follows the end of a page's web process and writes the texts for it. The throttle
 * remembers when it allowed reloads and picks either another reload or the failure page; stateless
 * functions turn that choice into a log line or HTML. page_ended changes the count that
 * recent_reloads gives, so it has to run before the log line is built if the line is to count the
 * current reload.
 */
#include "platform/page_reload.h"

#include <fmt/format.h>

namespace brellwyn::platform {
namespace {

std::string_view end_text(PageEnd end) {
    switch (end) {
        case PageEnd::Crashed:
            return "it crashed";
        case PageEnd::OutOfMemory:
            return "it passed its memory limit";
        case PageEnd::Ended:
            return "it was ended";
    }
    return "unknown";
}

// The policy goes into an attribute: only its quotation marks and ampersands need escaping.
std::string attribute_text(std::string_view text) {
    // One pass over the input, so the ampersand of an inserted entity is not escaped a second
    // time.
    std::string out;
    for (const char c : text) {
        if (c == '"') {
            out += "&quot;";
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

PageRecovery PageReloadThrottle::page_ended(Clock::time_point now) {
    // Times are appended in order, so the expired ones sit at the front. With reloads at 0, 10 and
    // 20 s, an end at 59 s still finds three and gives up, while one at 60 s drops the first and
    // reloads.
    while (!m_reloads.empty() && now - m_reloads.front() >= k_window) {
        m_reloads.pop_front();
    }
    if (m_given_up || m_reloads.size() >= k_reloads) {
        // Kept apart from the deque, which goes on emptying with time and would otherwise allow
        // reloads again.
        m_given_up = true;
        return PageRecovery::ShowFailure;
    }
    m_reloads.push_back(now);
    return PageRecovery::Reload;
}

std::string page_end_log_line(PageEnd end, PageRecovery recovery, std::size_t reloads) {
    if (recovery == PageRecovery::Reload) {
        return fmt::format(
            "[platform] the page's web process ended ({}): loading the page again ({} of {} "
            "within {} s)\n",
            end_text(end), reloads, PageReloadThrottle::k_reloads, PageReloadThrottle::k_window.count());
    }
    return fmt::format(
        "[platform] the page's web process ended ({}): {} reloads within {} s already, "
        "showing the failure page\n",
        end_text(end), PageReloadThrottle::k_reloads, PageReloadThrottle::k_window.count());
}

std::string page_failure_html(std::string_view product_name, std::string_view content_policy) {
    // Doubled braces are fmt's escape for the single braces that the style rules need.
    return fmt::format(
        R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="{0}">
<title>{1}</title>
<style>body{{font:15px/1.5 system-ui,sans-serif;margin:3em;color:#222;background:#fafafa}}
@media (prefers-color-scheme:dark){{body{{color:#eee;background:#1c1c1c}}}}h1{{font-size:1.3em}}</style>
</head><body><main>
<h1>The page failed</h1>
<p>{1}'s page stopped several times in a row and was not loaded again.</p>
<p>To restart, quit {1} from its tray menu or close this window, then start {1} again.</p>
</main></body></html>
)",
        attribute_text(content_policy), product_name);
}

}  // namespace brellwyn::platform
