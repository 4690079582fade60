#include "shell/tray.h"

#include <cstdlib>

#include "core/log.h"
#include "shell/app_context.h"
#include "shell/kernel_stop.h"
#include "shell/process_exit.h"

namespace brellwyn::shell {

void show_main_window(platform::PlatformApp& app) {
    const auto window = app.find_window(k_main_window);
    if (!window) return;
    (void)app.show_window(*window);
    (void)app.focus_window(*window);
}

platform::TrayEntrySpec shell_tray_entry(const platform::PlatformApp& app) {
    platform::TrayMenuItem quit{std::string(k_tray_quit_id), std::string(k_tray_quit_text), true,
                                std::nullopt};
    platform::TrayMenuItem show{std::string(k_tray_show_id), std::string(k_tray_show_text), true,
                                std::nullopt};
    platform::TrayMenu menu{{std::move(show), std::move(quit)}};

    platform::TrayEntrySpec entry;
    entry.id = std::nullopt;
    const auto& icon = app.default_app_icon();
    if (!icon) {
        // The compiled-in context always carries the icon; without it the build itself is broken.
        core::write_stderr("the application context has no default window icon\n");
        std::abort();
    }
    entry.icon = *icon;
    entry.tooltip = std::string(k_product_name);
    entry.menu = std::move(menu);
    entry.menu_on_left_click = true;
    entry.icon_as_template = false;
    entry.title = std::nullopt;
    entry.menu_handler = tray_menu_handler;
    entry.mouse_handler = tray_click_handler;
    return entry;
}

std::expected<void, std::string> build_tray(platform::PlatformApp& app) {
    auto built = app.add_tray(shell_tray_entry(app));
    if (!built) return std::unexpected(built.error().text());
    return {};
}

void tray_menu_handler(platform::PlatformApp& app, const platform::MenuItemEvent& event) {
    if (event.id == k_tray_quit_id) {
        // Quitting ends the process at once, without run events, so the kernel is stopped here:
        // otherwise it would keep running with the user's database and a live token.
        stop_kernel(app);
        exit_process(0);
    }
    if (event.id == k_tray_show_id) show_main_window(app);
}

void tray_click_handler(platform::PlatformApp& app, const platform::TrayMouseEvent& event) {
    if (event.kind == platform::TrayMouseEvent::Kind::Click) show_main_window(app);
}

}  // namespace brellwyn::shell
