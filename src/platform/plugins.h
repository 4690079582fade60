#pragma once
// The eight plugins the shell registers, in the order it registers them. Their page commands come
// with the permission grant; the operations here are the ones the shell's own code calls.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plugin.h"

namespace brellwyn::platform {

// Opens a file or an address with the system's default handler (GIO on Linux).
class SystemOpenPlugin final : public Plugin {
public:
    // Any thread. The error's detail is the system's text.
    [[nodiscard]] static std::expected<void, PlatformError> open_path(const std::filesystem::path& path);
    [[nodiscard]] static std::expected<void, PlatformError> open_uri(std::string_view uri);

protected:
    [[nodiscard]] std::string_view name_impl() const override { return "shell"; }
    [[nodiscard]] std::expected<void, PlatformError> init_impl(PlatformApp&) override { return {}; }
};

class UrlOpenerPlugin final : public Plugin {
public:
    struct Options {
        bool link_click_script = false;  // the page script for link clicks
    };
    UrlOpenerPlugin() = default;
    explicit UrlOpenerPlugin(Options options) : m_options(options) {}
    [[nodiscard]] const Options& options() const { return m_options; }

    // Opens the address in the default browser, exactly as given. Any thread.
    [[nodiscard]] static std::expected<void, PlatformError> open_url(std::string_view url);

protected:
    [[nodiscard]] std::string_view name_impl() const override { return "opener"; }
    [[nodiscard]] std::expected<void, PlatformError> init_impl(PlatformApp&) override { return {}; }

private:
    Options m_options;
};

struct FolderChooserOptions {
    std::optional<std::string> title;
    std::optional<std::filesystem::path> start_folder;  // none: the home folder
};
// The chosen folder, or nothing when the chooser was closed any other way than by accepting.
using FolderChosen = std::function<void(std::optional<std::filesystem::path>)>;

class FileDialogPlugin final : public Plugin {
public:
    // Any thread; returns at once. The chooser is shown from the main thread without blocking it,
    // so two overlapping calls show two choosers; `done` runs on the main thread when it closes.
    // When the event loop has ended, `done` is destroyed without being called.
    void choose_folder(FolderChooserOptions options, FolderChosen done);

protected:
    [[nodiscard]] std::string_view name_impl() const override { return "dialog"; }
    [[nodiscard]] std::expected<void, PlatformError> init_impl(PlatformApp& app) override;

private:
    PlatformApp* m_app = nullptr;
};

class GlobalShortcutPlugin final : public Plugin {
public:
    using Handler = std::function<void(PlatformApp&, std::string_view shortcut)>;
    GlobalShortcutPlugin(std::vector<std::string> shortcuts, Handler handler)
        : m_shortcuts(std::move(shortcuts)), m_handler(std::move(handler)) {}
    [[nodiscard]] const std::vector<std::string>& shortcuts() const { return m_shortcuts; }

protected:
    [[nodiscard]] std::string_view name_impl() const override { return "global-shortcut"; }
    [[nodiscard]] std::expected<void, PlatformError> init_impl(PlatformApp&) override { return {}; }

private:
    std::vector<std::string> m_shortcuts;
    Handler m_handler;
};

class NotificationPlugin final : public Plugin {
protected:
    [[nodiscard]] std::string_view name_impl() const override { return "notification"; }
    [[nodiscard]] std::expected<void, PlatformError> init_impl(PlatformApp&) override { return {}; }
};

class SecretVaultPlugin final : public Plugin {
public:
    using KeyFromPassword = std::function<std::vector<std::uint8_t>(std::string_view password)>;
    explicit SecretVaultPlugin(KeyFromPassword key_from_password)
        : m_key_from_password(std::move(key_from_password)) {}
    [[nodiscard]] const KeyFromPassword& key_from_password() const { return m_key_from_password; }

protected:
    [[nodiscard]] std::string_view name_impl() const override { return "vault"; }
    [[nodiscard]] std::expected<void, PlatformError> init_impl(PlatformApp&) override { return {}; }

private:
    KeyFromPassword m_key_from_password;
};

class AutoStartPlugin final : public Plugin {
public:
    // How the entry that starts the shell at log-on is made. The first two are macOS's; the
    // backends of the systems the shell runs on write their own: a desktop entry in the XDG
    // autostart folder on Linux, a value under the user's Run key of the registry on Windows.
    enum class LauncherKind { LaunchAgent, AppleScript, XdgAutostartEntry, RunRegistryKey };
    AutoStartPlugin(LauncherKind kind, std::vector<std::string> args)
        : m_kind(kind), m_args(std::move(args)) {}
    [[nodiscard]] LauncherKind launcher_kind() const { return m_kind; }
    [[nodiscard]] const std::vector<std::string>& args() const { return m_args; }

protected:
    [[nodiscard]] std::string_view name_impl() const override { return "autostart"; }
    [[nodiscard]] std::expected<void, PlatformError> init_impl(PlatformApp&) override { return {}; }

private:
    LauncherKind m_kind;
    std::vector<std::string> m_args;
};

// One running instance per user. Initialised last: a second start hands its working directory and
// arguments to the running instance, and the build then ends with the SecondaryInstance error.
class SingleInstancePlugin final : public Plugin {
public:
    // Runs on the running instance's main thread.
    using Callback = std::function<void(PlatformApp&, std::vector<std::string> args, std::string cwd)>;
    explicit SingleInstancePlugin(Callback callback) : m_callback(std::move(callback)) {}
    ~SingleInstancePlugin() override;

    struct State;  // the lock, the socket and its watch

protected:
    [[nodiscard]] std::string_view name_impl() const override { return "single-instance"; }
    [[nodiscard]] std::expected<void, PlatformError> init_impl(PlatformApp& app) override;

private:
    Callback m_callback;
    State* m_state = nullptr;
};

}  // namespace brellwyn::platform
