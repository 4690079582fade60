#pragma once
// The Linux application: GTK's main loop, the windows with their web views, the tray entries.
// Main thread only, except wake_main_thread_impl.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_internals.h"
#include "platform/linux/toolkit.h"

namespace brellwyn::platform {

class StatusNotifierItem;

namespace gtk {

struct AnswerPieces;

struct PageWindowRecord {
    class GtkApp* app = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool alive = true;
    // The rest of the long answers that the view's page is still taking in, piece by piece.
    std::shared_ptr<AnswerPieces> pieces;
};

class GtkApp final : public PlatformApp {
public:
    GtkApp(AppDefinition definition, ShellAppBuilder::Parts parts);
    ~GtkApp() override;

    [[nodiscard]] std::expected<int, PlatformError> run(RunEventHandler on_event);

    // Used by the window and web-view callbacks.
    void deliver(const ShellRunEvent& event);
    void on_window_destroyed(PageWindowRecord& record);
    void on_page_call(PageWindowRecord& record, PageCall call);
    [[nodiscard]] const AppDefinition& definition() const { return m_definition; }
    [[nodiscard]] WebKitWebContext* web_context();
    [[nodiscard]] WebKitWebView* view_for_automation() const;
    // Runs what workers queued for the main thread; `wake_asked` says whether one asked since.
    void drain();
    [[nodiscard]] bool wake_asked() const { return m_wake_asked.load(std::memory_order_acquire); }
    [[nodiscard]] const ChannelHandlers& channel() const { return m_channel; }
    // The live window with this label, or nullptr; for the plugin commands.
    [[nodiscard]] PageWindowRecord* window_record(const std::string& label) { return find_record(label); }

protected:
    void wake_main_thread_impl() override;
    [[nodiscard]] std::expected<void, PlatformError> show_window_impl(const std::string& label) override;
    [[nodiscard]] std::expected<void, PlatformError> focus_window_impl(const std::string& label) override;
    void request_exit_impl(int code) override;
    [[nodiscard]] std::expected<std::string, PlatformError> add_tray_impl(TrayEntrySpec spec) override;
    void emit_to_page_impl(const std::string& window_label, const std::string& script) override;

private:
    void on_loop_ready();
    void create_window(const WindowSpec& spec);
    void quit_loop(int code);
    PageWindowRecord* find_record(const std::string& label);

    AppDefinition m_definition;
    ChannelHandlers m_channel;
    SetupHook m_setup_hook;
    RunEventHandler m_on_event;
    Ref<WebKitWebContext> m_context;
    // Records live as long as the application (toolkit callbacks hold them); a closed window's
    // record stays, marked not alive.
    std::vector<std::unique_ptr<PageWindowRecord>> m_windows;
    std::vector<std::unique_ptr<StatusNotifierItem>> m_trays;
    std::optional<PlatformError> m_setup_error;
    int m_exit_code = 0;
    bool m_running = false;
    bool m_quit_pending = false;
    static gboolean on_exit_signal(gpointer self);
    unsigned m_next_tray = 1;
    GMainContext* m_main_context = g_main_context_default();
    GSource* m_queue_source = nullptr;
    std::atomic<bool> m_wake_asked{false};
};

// The engine's memory-pressure settings for the web processes; the caller frees them.
[[nodiscard]] WebKitMemoryPressureSettings* web_memory_pressure_settings();
// Creates the web view of one window, on the private origin, with the page channel.
[[nodiscard]] WebKitWebView* create_page_view(GtkApp& app, PageWindowRecord& record, const WindowSpec& spec);
// Registers the private scheme on the context.
void register_asset_scheme(GtkApp& app, WebKitWebContext* context);
// The WebDriver hooks, compiled in only when automation is built.
void enable_automation(GtkApp& app, WebKitWebContext* context);

}  // namespace gtk
}  // namespace brellwyn::platform
