#pragma once
// A tray entry as a StatusNotifierItem with a dbusmenu, exported on the session bus. Main thread.
#include <expected>
#include <memory>
#include <string>

#include "platform/platform_app.h"
#include "platform/tray.h"

namespace brellwyn::platform {

class StatusNotifierItem {
public:
    // Without a session bus the entry exists but shows nowhere; that is not an error.
    [[nodiscard]] static std::expected<std::unique_ptr<StatusNotifierItem>, PlatformError> create(
        PlatformApp& app, TrayEntrySpec spec, std::string id, unsigned serial);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    struct State;

private:
    explicit StatusNotifierItem(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace brellwyn::platform
