#include "commands/desktop_commands.h"

#include <fmt/format.h>

#include "commands/url_rule.h"
#include "core/log.h"

namespace brellwyn::commands {

CommandAnswer open_external_url(CommandContext& ctx) {
    const std::string& url = ctx.text("url");
    core::write_stderr(fmt::format("[browser] open_external_url invoked: {}\n", url));
    if (!is_safe_url(url)) {
        core::write_stderr("[browser] REJECTED by is_safe_url\n");
        return std::unexpected(fmt::format("refused to open disallowed URL: {}", url));
    }
    // The text goes to the opener exactly as the page wrote it; the rule judged that same text.
    auto opened = ctx.app.system_open_url(url);
    if (!opened) {
        core::write_stderr(fmt::format("[browser] opener.open_url returned Err: {}\n", opened.error()));
        return std::unexpected(fmt::format("failed to open URL: {}", opened.error()));
    }
    core::write_stderr("[browser] opener.open_url returned Ok\n");
    return null_answer();
}

CommandAnswer open_chat_in_browser(CommandContext& ctx) {
    std::string url = ctx.kernel->base_url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    // No token or other credential goes into this address: the kernel gives the tab its own session.
    url += "/ui/";
    auto opened = ctx.app.system_open_url(url);
    if (!opened) return std::unexpected(fmt::format("failed to open chat in browser: {}", opened.error()));
    return core::write_json(core::JsonValue(url));
}

CommandAnswer focus_main_window(CommandContext& ctx) {
    if (!ctx.app.find_window(k_main_window_label)) {
        return std::unexpected(std::string("main window (label 'morning') not found"));
    }
    if (auto shown = ctx.app.show_window(k_main_window_label); !shown) {
        return std::unexpected(fmt::format("failed to show window: {}", shown.error()));
    }
    if (auto focused = ctx.app.focus_window(k_main_window_label); !focused) {
        return std::unexpected(fmt::format("failed to focus window: {}", focused.error()));
    }
    return null_answer();
}

}  // namespace brellwyn::commands
