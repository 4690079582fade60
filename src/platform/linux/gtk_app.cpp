#include "platform/linux/gtk_app.h"

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "core/paths.h"
#include "platform/linux/status_notifier.h"

namespace brellwyn::platform {

namespace backend {

std::expected<void, PlatformError> init_toolkit(const AppDefinition& definition) {
    // Docks and task switchers tie a window to its desktop entry by the window's class (WM_CLASS on
    // X11, the app id on Wayland), which the toolkit takes from the program name when it starts.
    // Both parts of WM_CLASS are the identifier, as the entry's file name and StartupWMClass are;
    // left alone, the class would be the name with a capital first letter.
    if (!definition.identifier.empty()) g_set_prgname(definition.identifier.c_str());
    if (!definition.product_name.empty()) g_set_application_name(definition.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return std::unexpected(PlatformError{PlatformErrorKind::ToolkitInit,
                                             fmt::format("gtk_init_check failed: cannot open display {}",
                                                         display && *display ? display : "(unset)")});
    }
    if (!definition.identifier.empty()) gdk_set_program_class(definition.identifier.c_str());
    return {};
}

std::shared_ptr<PlatformApp> make_app(AppDefinition definition, ShellAppBuilder::Parts parts) {
    return std::make_shared<gtk::GtkApp>(std::move(definition), std::move(parts));
}

std::expected<int, PlatformError> run_app(PlatformApp& app, RunEventHandler on_event) {
    return static_cast<gtk::GtkApp&>(app).run(std::move(on_event));
}

}  // namespace backend

namespace gtk {

namespace {

// The source that runs the main-thread queue once a worker has asked. Asking sets a flag and
// writes the context's wake-up descriptor, and takes no lock of the context: an idle source
// attached per ask held that lock while the main thread, woken by it, waited on it.
struct QueueSource {
    GSource base;
    GtkApp* app;
};

gboolean queue_source_ready(GSource* source, gint* timeout) {
    if (timeout != nullptr) *timeout = -1;
    return reinterpret_cast<QueueSource*>(source)->app->wake_asked();
}

gboolean queue_source_check(GSource* source) { return queue_source_ready(source, nullptr); }

gboolean queue_source_dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<QueueSource*>(source)->app->drain();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs k_queue_source_funcs = {
    queue_source_ready, queue_source_check, queue_source_dispatch, nullptr, nullptr, nullptr};

GdkPixbuf* pixbuf_from(const RgbaImage& image) {
    if (!image.is_consistent() || image.width == 0) return nullptr;
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                  static_cast<int>(image.height), static_cast<int>(image.width) * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto& record = *static_cast<PageWindowRecord*>(data);
    bool prevented = false;
    record.app->deliver(ShellRunEvent{ShellRunEvent::WindowEvent{
        record.label, WindowChange{WindowChange::CloseRequested{[&prevented] { prevented = true; }}}}});
    return prevented ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto& record = *static_cast<PageWindowRecord*>(data);
    if (!record.alive) return;
    record.alive = false;
    record.app->on_window_destroyed(record);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto& record = *static_cast<PageWindowRecord*>(data);
    record.app->deliver(ShellRunEvent{ShellRunEvent::WindowEvent{
        record.label, WindowChange{WindowChange::Resized{event->width, event->height}}}});
    return FALSE;
}

gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto& record = *static_cast<PageWindowRecord*>(data);
    record.app->deliver(ShellRunEvent{
        ShellRunEvent::WindowEvent{record.label, WindowChange{WindowChange::Focused{event->in != 0}}}});
    return FALSE;
}

}  // namespace

GtkApp::GtkApp(AppDefinition definition, ShellAppBuilder::Parts parts)
    : m_definition(std::move(definition)),
      m_channel(std::move(parts.channel)),
      m_setup_hook(std::move(parts.setup_hook)) {
    m_product_name = m_definition.product_name;
    m_identifier = m_definition.identifier;
    m_default_app_icon = m_definition.default_window_icon;
    m_plugins = std::move(parts.plugins);
    if (!m_channel.gate) m_channel.gate = std::make_shared<DenyAllPluginCallGate>();
    m_queue_source = g_source_new(&k_queue_source_funcs, sizeof(QueueSource));
    reinterpret_cast<QueueSource*>(m_queue_source)->app = this;
    g_source_set_priority(m_queue_source, G_PRIORITY_DEFAULT);
    // A task that turns a loop of its own (a modal dialog) still lets the tasks after it run.
    g_source_set_can_recurse(m_queue_source, TRUE);
    g_source_attach(m_queue_source, m_main_context);
}

GtkApp::~GtkApp() {
    g_source_destroy(m_queue_source);
    g_source_unref(m_queue_source);
}

void GtkApp::drain() {
    // Cleared before the queue is taken: a task queued after the take asks again.
    m_wake_asked.store(false, std::memory_order_relaxed);
    drain_main_thread_queue();
}

void GtkApp::wake_main_thread_impl() {
    m_wake_asked.store(true, std::memory_order_release);
    g_main_context_wakeup(m_main_context);
}

WebKitMemoryPressureSettings* web_memory_pressure_settings() {
    // Left alone, WebKit starts releasing memory at a third of the RAM or of 3 GB, so the web
    // process kept what compositing and malloc grew over a long session (150 MiB in an hour of
    // cards). Past 240 MiB of its own memory WebKit drops caches at each poll, which held an hour of
    // cards at 250-320 MiB. Past 1,280 MiB it also collects and purges in full, a second's stall of
    // the page at that size: the heaviest cards (a 10 MB mail body drawn whole, a 100,000-item JSON
    // diff) stay under it, the heaviest of them a 10 MB table at up to 1,200 MiB resident. Never
    // killed: a lost page would be worse than the memory.
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, 1600);
    webkit_memory_pressure_settings_set_strict_threshold(settings, 0.8);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.15);
    webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
    // Often enough to catch a card's growth; a reading of the process's mappings costs milliseconds.
    webkit_memory_pressure_settings_set_poll_interval(settings, 10);
    return settings;
}

WebKitWebContext* GtkApp::web_context() {
    if (m_context) return m_context.get();
    // Page storage persists in the data directory unless a window asks for a private session.
    const bool incognito = std::any_of(m_definition.windows.begin(), m_definition.windows.end(),
                                       [](const WindowSpec& spec) { return spec.incognito; });
    WebKitWebsiteDataManager* manager = nullptr;
    auto data_dir = core::locate_data_dir();
    if (incognito || !data_dir) {
        manager = webkit_website_data_manager_new_ephemeral();
    } else {
        const auto base = (*data_dir / "webview").string();
        const auto cache = (*data_dir / "webview-cache").string();
        manager = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                                  cache.c_str(), nullptr);
    }
    // The memory-pressure settings can only be given at construction.
    WebKitMemoryPressureSettings* pressure = web_memory_pressure_settings();
    m_context.reset(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                    "memory-pressure-settings", pressure, nullptr)));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(manager);
    register_asset_scheme(*this, m_context.get());
    enable_automation(*this, m_context.get());
    return m_context.get();
}

std::expected<int, PlatformError> GtkApp::run(RunEventHandler on_event) {
    m_on_event = std::move(on_event);
    // Runs once the loop turns, after any task queued before it existed.
    run_on_main_thread([this] { on_loop_ready(); });
    // A session that ends, a kill or Ctrl-C in a console ask the application to exit like a
    // closed window does, so the run-event callback stops the kernel instead of leaving it behind.
    std::vector<guint> signal_sources;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        signal_sources.push_back(g_unix_signal_add(signal, on_exit_signal, this));
    }
    if (!m_quit_pending) {
        m_running = true;
        gtk_main();
        m_running = false;
    }
    for (guint source : signal_sources) g_source_remove(source);
    if (m_setup_error) {
        close_main_thread_queue();
        return std::unexpected(*m_setup_error);
    }
    deliver(ShellRunEvent{ShellRunEvent::Exit{m_exit_code}});
    close_main_thread_queue();
    return m_exit_code;
}

gboolean GtkApp::on_exit_signal(gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    if (app->m_running) app->request_exit_impl(0);
    return G_SOURCE_CONTINUE;
}

void GtkApp::on_loop_ready() {
    for (const auto& spec : m_definition.windows) {
        if (spec.create) create_window(spec);
    }
    if (m_setup_hook) {
        std::expected<void, std::string> setup;
        try {
            setup = m_setup_hook(*this);
        } catch (const std::exception& error) {
            setup = std::unexpected(std::string(error.what()));
        }
        if (!setup) {
            m_setup_error = PlatformError{PlatformErrorKind::SetupHook, setup.error()};
            quit_loop(101);
            return;
        }
    }
    deliver(ShellRunEvent{ShellRunEvent::Ready{}});
}

void GtkApp::create_window(const WindowSpec& spec) {
    auto* record =
        m_windows.emplace_back(new PageWindowRecord{this, spec.label, nullptr, nullptr, true}).get();

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    record->window = widget;
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(spec.width), static_cast<int>(spec.height));
    GdkGeometry hints{};
    int mask = 0;
    if (spec.min_width || spec.min_height) {
        hints.min_width = static_cast<int>(spec.min_width.value_or(1));
        hints.min_height = static_cast<int>(spec.min_height.value_or(1));
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (spec.max_width || spec.max_height) {
        hints.max_width = static_cast<int>(spec.max_width.value_or(G_MAXINT16));
        hints.max_height = static_cast<int>(spec.max_height.value_or(G_MAXINT16));
        mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask != 0) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_decorated(window, spec.decorations);
    gtk_window_set_deletable(window, spec.closable);
    gtk_window_set_keep_above(window, spec.always_on_top);
    gtk_window_set_keep_below(window, spec.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
    gtk_window_set_accept_focus(window, spec.focusable);
    gtk_window_set_focus_on_map(window, spec.focus);
    if (spec.visible_on_all_workspaces) gtk_window_stick(window);
    if (spec.x && spec.y) {
        gtk_window_move(window, static_cast<int>(*spec.x), static_cast<int>(*spec.y));
    } else if (spec.center) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    if (m_default_app_icon) {
        if (GdkPixbuf* icon = pixbuf_from(*m_default_app_icon)) {
            gtk_window_set_icon(window, icon);
            g_object_unref(icon);
        }
    }

    // The window under the view shows until the web process has drawn its first frame: in the
    // page's colour, not the theme's light grey.
    if (const auto& colour = spec.background_color) {
        const std::string css = fmt::format("window {{ background-color: rgba({}, {}, {}, {:.3f}); }}",
                                            colour->red, colour->green, colour->blue, colour->alpha / 255.0);
        GtkCssProvider* provider = gtk_css_provider_new();
        if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr)) {
            gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        g_object_unref(provider);
    }
    record->view = create_page_view(*this, *record, spec);
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(record->view));

    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete_event), record);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), record);
    g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), record);
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_change), record);
    g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_change), record);

    register_window(spec.label);
    if (spec.maximized) gtk_window_maximize(window);
    if (spec.fullscreen) gtk_window_fullscreen(window);
    if (spec.visible) {
        gtk_widget_show_all(widget);
        gtk_widget_grab_focus(GTK_WIDGET(record->view));
    } else {
        gtk_widget_show(GTK_WIDGET(record->view));
    }
}

void GtkApp::on_window_destroyed(PageWindowRecord& record) {
    forget_window(record.label);
    record.window = nullptr;
    record.view = nullptr;
    deliver(ShellRunEvent{ShellRunEvent::WindowEvent{record.label, WindowChange{WindowChange::Destroyed{}}}});
    const bool any_left =
        std::any_of(m_windows.begin(), m_windows.end(), [](const auto& r) { return r->alive; });
    if (!any_left && m_running) {
        bool prevented = false;
        deliver(
            ShellRunEvent{ShellRunEvent::ExitRequested{std::nullopt, [&prevented] { prevented = true; }}});
        if (!prevented) quit_loop(0);
    }
}

PageWindowRecord* GtkApp::find_record(const std::string& label) {
    for (const auto& record : m_windows) {
        if (record->alive && record->label == label) return record.get();
    }
    return nullptr;
}

std::expected<void, PlatformError> GtkApp::show_window_impl(const std::string& label) {
    auto* record = find_record(label);
    if (!record) return std::unexpected(PlatformError{PlatformErrorKind::WindowGone, label});
    gtk_widget_show(record->window);
    return {};
}

std::expected<void, PlatformError> GtkApp::focus_window_impl(const std::string& label) {
    auto* record = find_record(label);
    if (!record) return std::unexpected(PlatformError{PlatformErrorKind::WindowGone, label});
    gtk_window_present_with_time(GTK_WINDOW(record->window), GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(record->view));
    return {};
}

void GtkApp::request_exit_impl(int code) {
    bool prevented = false;
    deliver(ShellRunEvent{ShellRunEvent::ExitRequested{code, [&prevented] { prevented = true; }}});
    if (!prevented) quit_loop(code);
}

void GtkApp::quit_loop(int code) {
    m_exit_code = code;
    if (m_running) {
        gtk_main_quit();
    } else {
        m_quit_pending = true;
    }
}

std::expected<std::string, PlatformError> GtkApp::add_tray_impl(TrayEntrySpec spec) {
    const unsigned serial = m_next_tray++;
    std::string id = spec.id.value_or(fmt::format("tray-{}", serial));
    auto item = StatusNotifierItem::create(*this, std::move(spec), id, serial);
    if (!item) return std::unexpected(item.error());
    m_trays.push_back(std::move(*item));
    return id;
}

void GtkApp::emit_to_page_impl(const std::string& window_label, const std::string& script) {
    auto* record = find_record(window_label);
    if (!record) return;
    webkit_web_view_evaluate_javascript(record->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkApp::deliver(const ShellRunEvent& event) {
    if (!m_on_event) return;
    try {
        m_on_event(*this, event);
    } catch (const std::exception& error) {
        (void)std::fputs(fmt::format("[platform] run-event callback failed: {}\n", error.what()).c_str(),
                         stderr);
    }
}

void GtkApp::on_page_call(PageWindowRecord&, PageCall call) {
    try {
        dispatch_page_call(*this, m_channel, call);
    } catch (const std::exception& error) {
        call.reply.fail(error.what());
    }
}

WebKitWebView* GtkApp::view_for_automation() const {
    for (const auto& record : m_windows) {
        if (record->alive && record->view) return record->view;
    }
    return nullptr;
}

}  // namespace gtk
}  // namespace brellwyn::platform
