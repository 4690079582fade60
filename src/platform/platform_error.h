#pragma once
// The platform layer's error: a kind and the detail that the toolkit or the system gave.
#include <string>

namespace brellwyn::platform {

enum class PlatformErrorKind {
    ToolkitInit,        // the windowing toolkit could not start (no display)
    PluginInit,         // a plugin's initialisation failed
    Tray,               // a tray entry could not be built
    WindowNotFound,     // no window has that label
    WindowGone,         // the window was destroyed
    EventLoopEnded,     // the main thread no longer runs the event loop
    SecondaryInstance,  // another instance runs and took the hand-over
    SetupHook,          // the setup hook failed
    Open,               // the system's handler could not open the address or file
    AssetNotFound,      // no file of the asset table answers the path
    AssetDecode,        // a stored file does not decompress
};

struct PlatformError {
    PlatformErrorKind kind;
    std::string detail;

    // The display text: what the error means, then the detail where there is one.
    [[nodiscard]] std::string text() const;
};

}  // namespace brellwyn::platform
