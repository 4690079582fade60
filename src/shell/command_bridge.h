#pragma once
// The glue between the platform's page channel and the command bridge: the page's calls become
// command calls for dispatch_command, and the bridge reaches the application through the
// commands::ShellApp interface, implemented here over the platform app.
#include <memory>

#include "commands/shell_app.h"
#include "platform/page_call.h"
#include "platform/platform_app.h"
#include "platform/plugins.h"

namespace brellwyn::shell {

// commands::ShellApp over the platform app. Any thread; window work is carried to the main thread
// by the platform, and the folder chooser's answer is handed to a worker.
class PlatformShellApp final : public commands::ShellApp {
public:
    PlatformShellApp(platform::PlatformApp& app, commands::ReleaseSettings release)
        : m_app(app), m_release(std::move(release)) {}

    [[nodiscard]] core::SharedStateMap& state_map() override { return m_app.state(); }
    [[nodiscard]] std::expected<std::filesystem::path, std::string> app_data_dir() override;
    [[nodiscard]] commands::ReleaseSettings release_settings() const override { return m_release; }
    [[nodiscard]] std::expected<void, std::string> system_open_url(std::string_view url) override;
    [[nodiscard]] std::expected<void, std::string> system_open_path(std::string_view path) override;
    void choose_folder(FolderCallback on_closed) override;
    [[nodiscard]] bool find_window(std::string_view label) override;
    [[nodiscard]] std::expected<void, std::string> show_window(std::string_view label) override;
    [[nodiscard]] std::expected<void, std::string> focus_window(std::string_view label) override;

private:
    platform::PlatformApp& m_app;
    const commands::ReleaseSettings m_release;
};

// The handler that main installs on the builder; main thread. The adapter it creates on the first
// call lives as long as the handler, that is for the life of the application.
[[nodiscard]] platform::CommandHandler page_command_handler(commands::ReleaseSettings release);

// The password-to-key function given to the secret vault plugin.
[[nodiscard]] platform::SecretVaultPlugin::KeyFromPassword vault_key_function();

}  // namespace brellwyn::shell
