#pragma once
// A window that the framework creates from the configuration when the event loop is ready.
#include <cstdint>
#include <optional>
#include <string>

namespace brellwyn::platform {

// A colour as a page's style names it: 8 bits each of red, green, blue and alpha.
struct RgbaColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
};

// Sizes are logical pixels. Switches the Linux backend has no use for (macOS title bars, task-bar
// hiding, capture protection and the like) are carried so that the configuration stays whole.
struct WindowSpec {
    std::string label;
    bool create = true;
    std::string url = "index.html";  // a path on the private origin
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<double> x;
    std::optional<double> y;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool javascript_disabled = false;
    bool allow_link_preview = true;
    bool incognito = false;
    bool use_https_scheme = false;
    // What the web view shows before the page's first frame and wherever the page paints nothing.
    std::optional<RgbaColour> background_color;
};

}  // namespace brellwyn::platform
