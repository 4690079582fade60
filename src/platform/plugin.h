#pragma once
// A plugin of the application: registered on the builder, initialised in registration order while
// the application is built.
#include <expected>
#include <string_view>

#include "platform/platform_error.h"

namespace brellwyn::platform {

class PlatformApp;

// Plugins are created and initialised on the main thread; their operations say where they run.
class Plugin {
public:
    virtual ~Plugin() = default;
    [[nodiscard]] std::string_view name() const { return name_impl(); }
    // An error stops the build with that error.
    [[nodiscard]] std::expected<void, PlatformError> init(PlatformApp& app) { return init_impl(app); }

protected:
    [[nodiscard]] virtual std::string_view name_impl() const = 0;
    [[nodiscard]] virtual std::expected<void, PlatformError> init_impl(PlatformApp& app) = 0;
};

}  // namespace brellwyn::platform
