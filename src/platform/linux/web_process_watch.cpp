#include "platform/linux/web_process_watch.h"

#include <fmt/format.h>

#include <chrono>

#include "core/log.h"
#include "platform/linux/gtk_app.h"
#include "platform/page_reload.h"

namespace brellwyn::platform::gtk {
namespace {

struct WebProcessWatch {
    PageWindowRecord* record;
    std::string start_address;
    PageReloadThrottle throttle;
};

PageEnd page_end(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return PageEnd::Crashed;
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return PageEnd::OutOfMemory;
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return PageEnd::Ended;
    }
    return PageEnd::Crashed;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& watch = *static_cast<WebProcessWatch*>(data);
    // A window on its way out takes its web process with it; nothing to mend.
    if (!watch.record->alive) return;
    const PageEnd end = page_end(reason);
    const PageRecovery recovery = watch.throttle.page_ended(PageReloadThrottle::Clock::now());
    core::write_stderr(page_end_log_line(end, recovery, watch.throttle.recent_reloads()));
    if (recovery == PageRecovery::Reload) {
        // The start page, not the one that was shown: the page then asks the kernel for its state
        // as it does at start.
        webkit_web_view_load_uri(view, watch.start_address.c_str());
        return;
    }
    const AppDefinition& definition = watch.record->app->definition();
    const std::string html = page_failure_html(definition.product_name, definition.content_policy.text);
    webkit_web_view_load_html(view, html.c_str(), watch.start_address.c_str());
}

}  // namespace

void watch_web_process(WebKitWebView* view, PageWindowRecord& record, std::string start_address) {
    auto* watch = new WebProcessWatch{&record, std::move(start_address), {}};
    g_signal_connect_data(
        view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), watch,
        +[](gpointer data, GClosure*) { delete static_cast<WebProcessWatch*>(data); }, GConnectFlags{});
}

}  // namespace brellwyn::platform::gtk
