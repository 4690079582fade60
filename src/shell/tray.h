#pragma once
// The shell's own tray entry: the window icon, the tooltip, a menu to bring the window forward or
// quit, and a click that brings the window forward.
#include <expected>
#include <string>

#include "platform/platform_app.h"
#include "platform/tray.h"

namespace brellwyn::shell {

inline constexpr std::string_view k_tray_show_id = "show";
inline constexpr std::string_view k_tray_quit_id = "quit";
inline constexpr std::string_view k_tray_show_text = "Open Virudiz Surface";
inline constexpr std::string_view k_tray_quit_text = "Quit Brellwyn";

// The entry as build_tray registers it (exposed so that tests can read it without a tray host).
[[nodiscard]] platform::TrayEntrySpec shell_tray_entry(const platform::PlatformApp& app);

// Builds and shows the entry; main thread, once, from setup. The error is the platform's text.
[[nodiscard]] std::expected<void, std::string> build_tray(platform::PlatformApp& app);

// "quit": stops the kernel, then ends the process with exit code 0; "show": brings `morning` forward.
void tray_menu_handler(platform::PlatformApp& app, const platform::MenuItemEvent& event);
// A click (press or release of any button) brings `morning` forward; other mouse events do nothing.
void tray_click_handler(platform::PlatformApp& app, const platform::TrayMouseEvent& event);

// Shows and focuses `morning` when it exists; failures are dropped.
void show_main_window(platform::PlatformApp& app);

}  // namespace brellwyn::shell
