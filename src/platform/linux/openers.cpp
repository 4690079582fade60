// The system's default handlers (GIO) and the native folder chooser.
#include <fmt/format.h>

#include "platform/linux/toolkit.h"
#include "platform/platform_app.h"
#include "platform/plugins.h"

namespace brellwyn::platform {

namespace {

std::expected<void, PlatformError> launch_default_for_uri(const char* uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
        // The message belongs to the GError, so it is copied before the error is freed.
        std::string detail = error ? error->message : "no handler";
        if (error) g_error_free(error);
        return std::unexpected(PlatformError{PlatformErrorKind::Open, std::move(detail)});
    }
    return {};
}

}  // namespace

std::expected<void, PlatformError> SystemOpenPlugin::open_path(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    auto result = launch_default_for_uri(uri);
    g_free(uri);
    g_object_unref(file);
    return result;
}

std::expected<void, PlatformError> SystemOpenPlugin::open_uri(std::string_view uri) {
    // The copy adds the terminating null byte that GIO needs and a view does not promise.
    return launch_default_for_uri(std::string(uri).c_str());
}

std::expected<void, PlatformError> UrlOpenerPlugin::open_url(std::string_view url) {
    return launch_default_for_uri(std::string(url).c_str());
}

std::expected<void, PlatformError> FileDialogPlugin::init_impl(PlatformApp& app) {
    m_app = &app;
    return {};
}

namespace {

// Carries the callback through GTK's untyped data pointer, from show_folder_chooser to
// on_chooser_response.
struct ChooserRequest {
    FolderChosen done;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes the request back from the raw pointer, so it is freed on every way out. This relies on
    // the handler running once for each chooser.
    std::unique_ptr<ChooserRequest> request(static_cast<ChooserRequest*>(data));
    std::optional<std::filesystem::path> chosen;
    // Escape and closing the window answer other codes than accept: all of them are a cancel.
    if (response == GTK_RESPONSE_ACCEPT) {
        // The name is null when the choice has no local path; `chosen` then stays empty, and the
        // caller sees the same as a cancel.
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(name);
            g_free(name);
        }
    }
    // Drops the reference that show_folder_chooser got on creation and left to this handler.
    g_object_unref(dialog);
    // An exception must not unwind through GTK's C frames, so it ends here as a line on stderr.
    try {
        if (request->done) request->done(std::move(chosen));
    } catch (const std::exception& error) {
        (void)std::fputs(fmt::format("[dialog] folder chooser callback failed: {}\n", error.what()).c_str(),
                         stderr);
    }
}

void show_folder_chooser(const FolderChooserOptions& options, FolderChosen done) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(options.title ? options.title->c_str() : nullptr, nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    // Without a starting folder GTK opens on "Recent", where no folder can be chosen.
    const std::string start =
        options.start_folder ? options.start_folder->string() : std::string(g_get_home_dir());
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response),
                     new ChooserRequest{std::move(done)});
    // Returns at once without waiting for an answer; the result arrives later through the response
    // handler.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void FileDialogPlugin::choose_folder(FolderChooserOptions options, FolderChosen done) {
    if (!m_app) return;  // not initialised: `done` is dropped, which closes the caller's slot
    // GTK may be used only on the main thread, so a call from a worker is queued there. On the
    // main thread the chooser opens directly.
    if (m_app->is_main_thread()) {
        show_folder_chooser(options, std::move(done));
        return;
    }
    // The lambda owns the options and the callback, because this call returns before it runs; it
    // is mutable so that `done` can be moved out.
    m_app->run_on_main_thread([options = std::move(options), done = std::move(done)]() mutable {
        show_folder_chooser(options, std::move(done));
    });
}

}  // namespace brellwyn::platform
