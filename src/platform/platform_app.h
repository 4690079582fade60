#pragma once
// The running application as the shell's code sees it: shared state, windows by label, the main
// thread, tray entries, plugins and exit.
//
// Threads: the main thread runs the event loop and owns every window, web view and tray entry.
// find_window, show_window, focus_window, run_on_main_thread, request_exit and emit_to_page may be
// called from any thread; the others are for the main thread. The shared state map is safe from
// any thread.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/shared_state.h"
#include "platform/image.h"
#include "platform/platform_error.h"
#include "platform/plugin.h"
#include "platform/tray.h"

namespace brellwyn::platform {

// A window found by its label. It names the window; the window itself stays on the main thread.
class PageWindow {
public:
    explicit PageWindow(std::string label) : m_label(std::move(label)) {}
    [[nodiscard]] const std::string& label() const { return m_label; }

private:
    std::string m_label;
};

class PlatformApp : public std::enable_shared_from_this<PlatformApp> {
public:
    virtual ~PlatformApp() = default;
    PlatformApp(const PlatformApp&) = delete;
    PlatformApp& operator=(const PlatformApp&) = delete;

    [[nodiscard]] core::SharedStateMap& state() { return m_state; }
    template <class T>
    std::shared_ptr<T> put_shared_state(const std::shared_ptr<T>& value) {
        return m_state.put_shared_state(value);
    }
    template <class T>
    [[nodiscard]] std::shared_ptr<T> find_shared_state() const {
        return m_state.find_shared_state<T>();
    }

    [[nodiscard]] const std::string& product_name() const { return m_product_name; }
    [[nodiscard]] const std::string& identifier() const { return m_identifier; }
    // The context's default window icon (also the shell's own tray icon).
    [[nodiscard]] const std::optional<RgbaImage>& default_app_icon() const { return m_default_app_icon; }

    // Windows by label; any thread. show and focus run on the main thread and wait for it there.
    [[nodiscard]] std::optional<PageWindow> find_window(std::string_view label) const;
    [[nodiscard]] std::expected<void, PlatformError> show_window(const PageWindow& window);
    [[nodiscard]] std::expected<void, PlatformError> focus_window(const PageWindow& window);

    // Queues `task` for the main thread. False when the event loop has ended: the task is then
    // destroyed without running.
    bool run_on_main_thread(std::function<void()> task);
    [[nodiscard]] bool is_main_thread() const { return std::this_thread::get_id() == m_main_thread; }

    // Ends the event loop with this exit code; the run-event callback sees exit requested and exit.
    void request_exit(int code);

    // Builds and shows a tray entry; main thread. The result is the entry's id.
    [[nodiscard]] std::expected<std::string, PlatformError> add_tray(TrayEntrySpec spec);

    // Calls the page's registered handler with `payload` through the channel's emit; any thread.
    void emit_to_page(std::string_view window_label, std::uint64_t handler, const core::JsonValue& payload);

    // The registered plugin of type P, or nullptr.
    template <class P>
    [[nodiscard]] P* find_plugin() const {
        for (const auto& plugin : m_plugins) {
            if (auto* p = dynamic_cast<P*>(plugin.get())) return p;
        }
        return nullptr;
    }

    // Framework internals used by the builder and the backend.
    struct Internals;

protected:
    PlatformApp();

    // Backend operations, all on the main thread but wake_main_thread_impl.
    virtual void wake_main_thread_impl() = 0;
    [[nodiscard]] virtual std::expected<void, PlatformError> show_window_impl(const std::string& label) = 0;
    [[nodiscard]] virtual std::expected<void, PlatformError> focus_window_impl(const std::string& label) = 0;
    virtual void request_exit_impl(int code) = 0;
    [[nodiscard]] virtual std::expected<std::string, PlatformError> add_tray_impl(TrayEntrySpec spec) = 0;
    virtual void emit_to_page_impl(const std::string& window_label, const std::string& script) = 0;

    // Runs every queued main-thread task; the backend calls it on the main thread when woken.
    void drain_main_thread_queue();
    // Stops accepting main-thread tasks and destroys the queued ones; called when the loop ends.
    void close_main_thread_queue();
    // The window registry the backend keeps up to date (main thread writes, any thread reads).
    void register_window(const std::string& label);
    void forget_window(const std::string& label);

    core::SharedStateMap m_state;
    std::string m_product_name;
    std::string m_identifier;
    std::optional<RgbaImage> m_default_app_icon;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    std::thread::id m_main_thread;

private:
    friend struct Internals;
    template <class F>
    std::expected<void, PlatformError> on_main_thread_and_wait(F&& f);

    mutable std::mutex m_mutex;  // guards the queue, its open flag and the window labels
    std::deque<std::function<void()>> m_main_queue;
    bool m_queue_open = true;
    std::vector<std::string> m_window_labels;
};

}  // namespace brellwyn::platform
