#pragma once
// Tray entries: an icon with a tooltip, an optional menu and handlers. Shown until the process ends.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.h"

namespace brellwyn::platform {

class PlatformApp;

struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;
};

struct TrayMenu {
    std::vector<TrayMenuItem> items;
};

struct MenuItemEvent {
    std::string id;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayMouseEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    std::string tray_id;
    MouseButton button = MouseButton::Left;
    MouseButtonState button_state = MouseButtonState::Up;
    int x = 0;
    int y = 0;
};

// The tray entry that the configuration declares; the framework shows the context's tray image
// for it, with no menu and no handlers.
struct TraySpec {
    std::optional<std::string> id;  // none: "main"
    std::string icon_path;          // a packaging path; not read at run time
    bool icon_as_template = false;
    bool menu_on_left_click = true;
    std::optional<std::string> title;
    std::string tooltip;
};

// Handlers run on the main thread.
using TrayMenuHandler = std::function<void(PlatformApp&, const MenuItemEvent&)>;
using TrayMouseHandler = std::function<void(PlatformApp&, const TrayMouseEvent&)>;

struct TrayEntrySpec {
    std::optional<std::string> id;  // none: assigned, unique within the process
    RgbaImage icon;
    std::string tooltip;
    std::optional<std::string> title;
    std::optional<TrayMenu> menu;
    bool menu_on_left_click = true;
    bool icon_as_template = false;
    TrayMenuHandler menu_handler;
    TrayMouseHandler mouse_handler;
};

}  // namespace brellwyn::platform
