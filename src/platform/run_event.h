#pragma once
// The events of the event loop, as the run-event callback receives them on the main thread.
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brellwyn::platform {

struct WindowChange {
    struct Resized {
        int width;
        int height;
    };
    struct Moved {
        int x;
        int y;
    };
    struct CloseRequested {
        std::function<void()> prevent_close;
    };
    struct Destroyed {};
    struct Focused {
        bool focused;
    };
    struct ScaleFactorChanged {
        double scale_factor;
    };
    struct DragDrop {
        std::vector<std::string> paths;
    };
    struct ThemeChanged {
        bool dark;
    };
    std::variant<Resized, Moved, CloseRequested, Destroyed, Focused, ScaleFactorChanged, DragDrop,
                 ThemeChanged>
        change;
};

struct ShellRunEvent {
    struct Ready {};
    // The last window closed (no code) or an exit was asked for with a code.
    struct ExitRequested {
        std::optional<int> code;
        std::function<void()> prevent_exit;
    };
    struct Exit {
        int code;
    };
    struct WindowEvent {
        std::string label;
        WindowChange change;
    };
    struct PageEvent {
        std::string label;
    };
    struct Resumed {};
    struct EventsCleared {};
    struct MenuItemChosen {
        std::string id;
    };
    struct TrayIconEvent {
        std::string tray_id;
    };
    std::variant<Ready, ExitRequested, Exit, WindowEvent, PageEvent, Resumed, EventsCleared, MenuItemChosen,
                 TrayIconEvent>
        event;

    // True for the three events that end the application: exit requested, exit, a destroyed window.
    [[nodiscard]] bool is_stopping() const;
};

}  // namespace brellwyn::platform
