#pragma once
// The running application as the commands see it: the shared state, the task runtime, the data
// directory and the desktop operations (URL and file openers, folder chooser, windows by label).
// The application shell implements it over the platform layer; tests use a recording fake.
//
// Thread ownership: every method may be called from any thread; the implementation carries
// window and dialog work over to the main thread itself.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/build_settings.h"
#include "core/runtime.h"
#include "core/shared_state.h"

namespace brellwyn::commands {

// Where a retried installer run fetches its release; the shell keeps the compiled-in settings.
struct ReleaseSettings {
    std::string release_server = build::k_release_server;
    std::string public_key = build::k_public_key;
};

class ShellApp {
public:
    virtual ~ShellApp() = default;

    [[nodiscard]] virtual core::SharedStateMap& state_map() = 0;
    [[nodiscard]] virtual core::AsyncRuntime& runtime() { return core::AsyncRuntime::global(); }
    // The per-user data directory; the error says why it cannot be found.
    [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> app_data_dir() = 0;
    [[nodiscard]] virtual ReleaseSettings release_settings() const { return {}; }

    // Opens the address with the system's handler for it (the default browser); the error is the
    // opener's own text.
    [[nodiscard]] virtual std::expected<void, std::string> system_open_url(std::string_view url) = 0;
    // Opens the file with the program the system associates with it.
    [[nodiscard]] virtual std::expected<void, std::string> system_open_path(std::string_view path) = 0;

    // Starts the native folder chooser with nothing preset and returns at once. The chooser calls
    // `on_closed` once, on a thread of its own, with the chosen folder or nothing when cancelled;
    // when it cannot be started, `on_closed` is destroyed without being called.
    using FolderCallback = std::function<void(std::optional<std::filesystem::path>)>;
    virtual void choose_folder(FolderCallback on_closed) = 0;

    // Windows by label. show and focus hand their request to the event loop; they fail only when
    // it cannot be delivered. The error is the framework's text.
    [[nodiscard]] virtual bool find_window(std::string_view label) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> show_window(std::string_view label) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> focus_window(std::string_view label) = 0;
};

}  // namespace brellwyn::commands
