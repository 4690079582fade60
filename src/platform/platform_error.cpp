/*
 * Builds an error's display text from a fixed phrase for its kind and, where one was given, the
 * detail after a colon.
 */
#include "platform/platform_error.h"

#include <fmt/format.h>

namespace brellwyn::platform {

namespace {

std::string_view kind_text(PlatformErrorKind kind) {
    switch (kind) {
        case PlatformErrorKind::ToolkitInit:
            return "failed to initialise the windowing toolkit";
        case PlatformErrorKind::PluginInit:
            return "failed to initialise plugin";
        case PlatformErrorKind::Tray:
            return "failed to build tray icon";
        case PlatformErrorKind::WindowNotFound:
            return "window not found";
        case PlatformErrorKind::WindowGone:
            return "window was destroyed";
        case PlatformErrorKind::EventLoopEnded:
            return "the event loop has ended";
        case PlatformErrorKind::SecondaryInstance:
            return "secondary instance: exit 0";
        case PlatformErrorKind::SetupHook:
            return "error encountered during setup hook";
        case PlatformErrorKind::Open:
            return "failed to open";
        case PlatformErrorKind::AssetNotFound:
            return "asset not found";
        case PlatformErrorKind::AssetDecode:
            return "failed to decompress asset";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point at a kind added without its phrase.
    return "unknown platform error";
}

}  // namespace

std::string PlatformError::text() const {
    const auto head = kind_text(kind);
    // An error without detail shows the phrase alone; otherwise its text would end in a dangling
    // ": ".
    if (detail.empty()) return std::string(head);
    return fmt::format("{}: {}", head, detail);
}

}  // namespace brellwyn::platform
