/*
 * Carries page calls to dispatch_command and lets commands act on the application through one
 * adapter. A call comes in as a PageCall, is rewritten as a CommandCall, and its answer goes back
 * through the reply it brought. In the other direction the adapter forwards to plugins and windows
 * and flattens their errors to plain text.
 */
#include "shell/command_bridge.h"

#include "commands/dispatch.h"
#include "commands/secret_store.h"
#include "core/paths.h"
#include "core/runtime.h"

namespace brellwyn::shell {

std::expected<std::filesystem::path, std::string> PlatformShellApp::app_data_dir() {
    return core::locate_data_dir();
}

std::expected<void, std::string> PlatformShellApp::system_open_url(std::string_view url) {
    auto opened = platform::UrlOpenerPlugin::open_url(url);
    if (!opened) return std::unexpected(opened.error().text());
    return {};
}

std::expected<void, std::string> PlatformShellApp::system_open_path(std::string_view path) {
    auto opened = platform::SystemOpenPlugin::open_path(std::filesystem::path(path));
    if (!opened) return std::unexpected(opened.error().text());
    return {};
}

void PlatformShellApp::choose_folder(FolderCallback on_closed) {
    auto* dialogs = m_app.find_plugin<platform::FileDialogPlugin>();
    if (!dialogs) return;  // `on_closed` is dropped unrun, as the interface says
    // The callback is moved from the chooser's lambda into the task and has one owner at a time,
    // so it can run once at most.
    dialogs->choose_folder(
        {}, [on_closed = std::move(on_closed)](std::optional<std::filesystem::path> chosen) mutable {
            // The chooser answers on the main thread; the command's side may block, so it gets a worker.
            core::spawn_task([on_closed = std::move(on_closed), chosen = std::move(chosen)]() mutable {
                on_closed(std::move(chosen));
            });
        });
}

bool PlatformShellApp::find_window(std::string_view label) { return m_app.find_window(label).has_value(); }

std::expected<void, std::string> PlatformShellApp::show_window(std::string_view label) {
    auto shown = m_app.show_window(platform::PageWindow(std::string(label)));
    if (!shown) return std::unexpected(shown.error().text());
    return {};
}

std::expected<void, std::string> PlatformShellApp::focus_window(std::string_view label) {
    auto focused = m_app.focus_window(platform::PageWindow(std::string(label)));
    if (!focused) return std::unexpected(focused.error().text());
    return {};
}

platform::CommandHandler page_command_handler(commands::ReleaseSettings release) {
    // The handler is made before there is a PlatformApp to refer to, so the adapter starts as an
    // empty slot. Copies of the handler share that slot and so the same adapter.
    auto adapter = std::make_shared<std::unique_ptr<PlatformShellApp>>();
    return
        [adapter, release = std::move(release)](platform::PlatformApp& app, platform::PageCall& page_call) {
            // Filled on the first call without a lock, which holds because the handler runs on the
            // main thread.
            if (!*adapter) *adapter = std::make_unique<PlatformShellApp>(app, release);
            commands::CommandCall call;
            call.name = page_call.name;
            call.args = page_call.args;
            // The reply is captured by value, so the answer does not need this lambda's page_call
            // to be still there when it comes.
            call.answer = commands::CallAnswer([reply = page_call.reply](commands::CommandAnswer answer) {
                if (answer) {
                    reply.answer_json(std::move(*answer));
                } else {
                    reply.fail(std::move(answer.error()));
                }
            });
            return commands::dispatch_command(**adapter, call);
        };
}

platform::SecretVaultPlugin::KeyFromPassword vault_key_function() {
    return [](std::string_view password) { return commands::vault_key_from_password(password); };
}

}  // namespace brellwyn::shell
