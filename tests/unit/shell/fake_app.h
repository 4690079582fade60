#pragma once
// A headless stand-in for the platform's application: it keeps the windows, tray entries and exit
// requests that the shell's code asks for, so setup, tray and run events run without a display.
#include <string>
#include <vector>

#include "platform/platform_app.h"
#include "shell/icons.h"

namespace brellwyn::shell::testing {

class FakeApp final : public platform::PlatformApp {
public:
    FakeApp() {
        const IconPixels icon = window_icon();
        m_default_app_icon =
            platform::RgbaImage{{icon.rgba.begin(), icon.rgba.end()}, icon.width, icon.height};
        m_product_name = "Brellwyn";
        m_identifier = "com.brellwyn.app";
    }
    void add_window(const std::string& label) { register_window(label); }
    void drop_icon() { m_default_app_icon.reset(); }

    std::vector<std::string> calls;  // "show:morning", "focus:morning", "exit:0", "tray"
    std::vector<platform::TrayEntrySpec> trays;
    bool fail_tray = false;
    std::vector<std::string> emitted;  // "label: script"

protected:
    void wake_main_thread_impl() override { drain_main_thread_queue(); }
    std::expected<void, platform::PlatformError> show_window_impl(const std::string& label) override {
        calls.push_back("show:" + label);
        return {};
    }
    std::expected<void, platform::PlatformError> focus_window_impl(const std::string& label) override {
        calls.push_back("focus:" + label);
        return {};
    }
    void request_exit_impl(int code) override { calls.push_back("exit:" + std::to_string(code)); }
    std::expected<std::string, platform::PlatformError> add_tray_impl(platform::TrayEntrySpec spec) override {
        calls.push_back("tray");
        if (fail_tray)
            return std::unexpected(platform::PlatformError{platform::PlatformErrorKind::Tray, "no tray"});
        trays.push_back(std::move(spec));
        return "tray-" + std::to_string(trays.size());
    }
    void emit_to_page_impl(const std::string& label, const std::string& script) override {
        emitted.push_back(label + ": " + script);
    }
};

}  // namespace brellwyn::shell::testing
