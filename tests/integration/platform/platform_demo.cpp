// A small application on the platform layer for the functional tests (not shipped): an in-memory
// asset table, a handful of commands, run events and tray events printed to standard output.
//
// Options: --stay (do not exit after the page's report), --tray (add a tray entry with a menu in
// setup), --fail-setup (the setup hook fails), --no-page (a window without the checking page).
#include <fmt/format.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "demo_page.h"
#include "demo_support.h"
#include "platform/plugins.h"
#include "platform/shell_app.h"

namespace {

using namespace brellwyn;
using namespace brellwyn::platform;

using brellwyn::testing::brotli_compress;
using brellwyn::testing::say;

// Builds a shell application from command line switches and reports what happens in it as lines
// that a test can wait for. main deals with the one-shot opener mode first, then puts the plugins,
// the command handler and the setup hook on a builder, builds the application and runs its loop,
// whose result becomes the exit code. Calls from the page arrive in handle, where the report
// command ends the run unless --stay is given. Some lines come from worker threads, so their place
// among the main thread's lines is not fixed.
std::string script_digest(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // The 32 digest bytes become 44 base64 characters and a terminator, 45 in all, so 64 is
    // enough.
    char b64[64];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    // The single quotes belong to the source expression: a content policy takes a hash only in the
    // quoted form.
    return fmt::format("'sha256-{}'", b64);
}

// Keeps the demo's files in memory, compressed once in the constructor and not changed afterwards.
// The digests are handed out as views into this object, so it has to outlive whoever holds them.
class DemoAssets final : public AssetTable {
public:
    DemoAssets() {
        m_files["/index.html"] = brotli_compress(demo::k_index_html);
        m_files["/assets/app.js"] = brotli_compress(demo::k_app_js);
        m_files["/assets/data.json"] = brotli_compress(demo::k_data_json);
        m_files["/idle.html"] = brotli_compress(demo::k_idle_html);
        m_files["/reload.html"] = brotli_compress(demo::k_reload_html);
        m_files["/assets/reload.js"] = brotli_compress(demo::k_reload_js);
        // The digest is taken over the plain script text, which is what the browser hashes, and
        // not over the compressed bytes.
        m_digest_texts.push_back(script_digest(demo::k_app_js));
        // The views point into m_digest_texts. They are taken once that vector is complete,
        // because a later push_back could reallocate it and leave them dangling.
        for (const auto& d : m_digest_texts) m_digests.emplace_back(d);
    }

protected:
    // Keys are matched exactly, leading slash and case included: /ASSETS/APP.JS is not found here,
    // and what to serve instead is left to the caller.
    std::optional<AssetEntry> find_impl(std::string_view key) const override {
        auto it = m_files.find(std::string(key));
        if (it == m_files.end()) return std::nullopt;
        return AssetEntry{it->second, {}};
    }
    std::span<const std::string_view> script_digests_impl() const override { return m_digests; }
    std::span<const std::string_view> page_script_digests_impl(std::string_view) const override { return {}; }

private:
    std::map<std::string, std::vector<std::uint8_t>> m_files;
    std::vector<std::string> m_digest_texts;
    std::vector<std::string_view> m_digests;
};

// Returns the words for an EVENT line, or an empty string for events and window changes that are
// not reported; the loop callback in main drops the empty ones.
std::string event_text(const ShellRunEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            // The chain is decided at compile time for each alternative, so a branch can use code
            // or label although other alternatives need not have them.
            if constexpr (std::is_same_v<E, ShellRunEvent::Ready>)
                return "ready";
            else if constexpr (std::is_same_v<E, ShellRunEvent::ExitRequested>)
                return "exit_requested";
            else if constexpr (std::is_same_v<E, ShellRunEvent::Exit>)
                return fmt::format("exit {}", e.code);
            else if constexpr (std::is_same_v<E, ShellRunEvent::WindowEvent>) {
                if (std::holds_alternative<WindowChange::Destroyed>(e.change.change))
                    return "window " + e.label + " destroyed";
                if (std::holds_alternative<WindowChange::CloseRequested>(e.change.change))
                    return "window " + e.label + " close_requested";
                return "";
            } else {
                return "";
            }
        },
        event.event);
}

// Runs one command from the page and returns false for a name it does not know. An answer may be
// given before the return, as for echo, or later from another thread, as for later and soon.
bool handle(PlatformApp& app, PageCall& call, bool stay) {
    const auto* args = std::get_if<core::JsonValue>(&call.args);
    if (call.name == "echo") {
        call.reply.answer(*args);
    } else if (call.name == "later") {
        // The thread runs on after this call has returned, so it takes copies of the reply and the
        // value instead of a reference to call.
        auto reply = call.reply;
        auto value = *args;
        std::thread([reply, value] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            reply.answer(value);
        }).detach();
    } else if (call.name == "soon") {
        // Answered from another thread at once: many of these reach the main thread while it runs
        // the answers before them.
        std::thread([reply = call.reply, value = *args] { reply.answer(value); }).detach();
    } else if (call.name == "fail") {
        call.reply.fail("boom: the command failed");
    } else if (call.name == "record") {
        // The text has b before a, so an answer that was parsed and written again with sorted keys
        // would show on the page as a changed order.
        call.reply.answer_json(R"({"b":1,"a":2})");
    } else if (call.name == "bytes") {
        // A Uint8Array from the page arrives as the byte vector alternative. Other arguments leave
        // the pointer null and are answered with an empty array.
        const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.args);
        core::JsonArray out;
        if (bytes)
            for (auto b : *bytes) out.emplace_back(static_cast<unsigned>(b));
        call.reply.answer(core::JsonValue(std::move(out)));
    } else if (call.name == "emit_me") {
        const auto* handler = args->find("handler");
        call.reply.answer(nullptr);
        // handler is the id that the page got from register. The payload goes to that callback and
        // not to the call's own reply, which has already been answered with null.
        app.emit_to_page(call.window_label, std::get<std::uint64_t>(handler->as_number().value),
                         core::JsonValue(core::JsonObject{{"hello", core::JsonValue("page")}}));
    } else if (call.name == "report") {
        say("REPORT " + core::write_json(*args));
        say("CALLER " + call.window_label + " " + call.origin);
        call.reply.answer(nullptr);
        if (!stay) app.request_exit(0);
    } else {
        return false;
    }
    return true;
}

// Makes a square, opaque image in the single colour 15, 23, 42 (#0F172A), four bytes a pixel in
// RGBA order. A size of 64 gives 64 * 64 * 4 = 16384 bytes; the cast comes first so that the
// product is worked out in size_t and not in 32 bits.
RgbaImage solid_icon(std::uint32_t size) {
    RgbaImage image;
    image.width = size;
    image.height = size;
    image.rgba.assign(static_cast<std::size_t>(size) * size * 4, 0);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = 15;
        image.rgba[i + 1] = 23;
        image.rgba[i + 2] = 42;
        image.rgba[i + 3] = 255;
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    // Opener mode needs exactly one switch and one value and never builds the application. It
    // returns 0 even when opening fails, so a caller has to read the outcome from the OPENED line.
    if (argc == 3 &&
        (std::string_view(argv[1]) == "--open-url" || std::string_view(argv[1]) == "--open-path")) {
        const auto opened = std::string_view(argv[1]) == "--open-url" ? UrlOpenerPlugin::open_url(argv[2])
                                                                      : SystemOpenPlugin::open_path(argv[2]);
        say(opened ? std::string("OPENED ok") : "OPENED " + opened.error().text());
        return 0;
    }
    bool stay = false, tray = false, fail_setup = false, no_page = false, pick = false, idle = false,
         reload = false;
    // Arguments that match no switch are passed over, so a further start can carry arbitrary ones
    // for the running instance to print.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--stay") stay = true;
        if (arg == "--tray") tray = true;
        if (arg == "--fail-setup") fail_setup = true;
        if (arg == "--no-page") no_page = true;
        if (arg == "--pick") pick = true;
        if (arg == "--idle") idle = true;
        if (arg == "--reload") reload = true;
    }

    ShellAppBuilder builder;
    builder.add_plugin(FileDialogPlugin{});
    builder.add_plugin(
        SingleInstancePlugin{[](PlatformApp& app, std::vector<std::string> args, std::string cwd) {
            // Written as a JSON array, the arguments keep their boundaries on the line: "two
            // words" stays one entry and does not look like two.
            say(fmt::format("SECOND cwd={} args={}", cwd, core::write_json(core::JsonValue([&] {
                                core::JsonArray a;
                                for (auto& s : args) a.emplace_back(s);
                                return a;
                            }()))));
            // This runs in the instance that was there first: the existing window is brought
            // forward, and the SHOWN line gives the outcome of showing and of focusing separately.
            if (auto window = app.find_window("morning")) {
                const bool shown = app.show_window(*window).has_value();
                const bool focused = app.focus_window(*window).has_value();
                say(fmt::format("SHOWN {} {}", shown, focused));
            }
        }});
    builder.set_command_handler([stay](PlatformApp& app, PageCall& call) { return handle(app, call, stay); });
    builder.set_setup_hook([=](PlatformApp& app) -> std::expected<void, std::string> {
        say(fmt::format("SETUP window={}", app.find_window("morning").has_value()));
        // An error returned from the hook comes out of run_shell_app, so main prints it and ends
        // with 101.
        if (fail_setup) return std::unexpected(std::string("the demo was told to fail"));
        if (tray) {
            TrayEntrySpec entry;
            // This is the 32-pixel window icon from the definition below, while the configured
            // tray entry has the 64-pixel tray_image, so the two entries can be told apart by icon
            // size.
            entry.icon = *app.default_app_icon();
            entry.tooltip = "Brellwyn";
            entry.menu = TrayMenu{{{"show", "Open Virudiz Surface"}, {"quit", "Quit Brellwyn"}}};
            entry.menu_handler = [](PlatformApp&, const MenuItemEvent& event) {
                say("TRAY-MENU " + event.id);
            };
            entry.mouse_handler = [](PlatformApp&, const TrayMouseEvent& event) {
                const char* button = event.button == MouseButton::Left    ? "left"
                                     : event.button == MouseButton::Right ? "right"
                                                                          : "middle";
                say(fmt::format("TRAY-MOUSE {} {}", event.tray_id, button));
            };
            auto id = app.add_tray(std::move(entry));
            if (!id) return std::unexpected(id.error().text());
            // Printed only once the entry exists, so a test can wait for this line before it talks
            // to the tray.
            say("TRAY " + *id);
        }
        if (pick) {
            auto* dialog = app.find_plugin<FileDialogPlugin>();
            std::thread([dialog] {
                auto say_picked = [](const std::optional<std::filesystem::path>& path) {
                    say("PICKED " + (path ? path->string() : std::string("null")));
                };
                // The second chooser is opened from the first one's callback, after the first
                // answer is printed, so the PICKED lines come in the order of the choosers. A
                // cancelled chooser has no path and prints null.
                dialog->choose_folder(
                    {"Choose a folder", std::nullopt}, [dialog, say_picked](const auto& path) {
                        say_picked(path);
                        dialog->choose_folder({"Choose a folder", std::nullopt}, say_picked);
                    });
            }).detach();
        }
        // A worker asks for the window, as the commands do.
        auto handle = app.shared_from_this();
        // The shared pointer keeps the application alive for as long as the detached thread uses
        // it.
        std::thread([handle] {
            auto window = handle->find_window("morning");
            say(fmt::format("WORKER-SHOW {}", window && handle->show_window(*window).has_value()));
        }).detach();
        return {};
    });

    AppDefinition definition;
    definition.product_name = "Brellwyn";
    definition.identifier = "com.brellwyn.platform-demo";
    WindowSpec window;
    window.label = "morning";
    window.title = "Brellwyn demo";
    window.width = 720;
    window.height = 800;
    window.min_width = 480;
    window.min_height = 600;
    window.center = true;
    // These three overwrite each other in this fixed order, whatever the order on the command
    // line: with --reload and --idle together, reload.html wins.
    if (no_page) window.url = "assets/data.json";
    if (idle) window.url = "idle.html";
    if (reload) window.url = "reload.html";
    definition.windows.push_back(window);
    // The policy names no script-src, so scripts fall under default-src 'self', and
    // 'unsafe-inline' covers styles alone. The script digest from DemoAssets is not written here;
    // it reaches the page in a script-src added to this text.
    definition.content_policy =
        ContentPolicy{"default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:"};
    definition.tray = TraySpec{std::nullopt, "icons/tray-icon.png", true, true, std::nullopt, "Brellwyn"};
    definition.tray_image = solid_icon(64);
    definition.default_window_icon = solid_icon(32);
    definition.assets = std::make_shared<DemoAssets>();

    auto built = build_shell_app(std::move(builder), std::move(definition));
    if (!built) {
        // A start that finds another instance running counts as a success and ends with 0, unlike
        // the other build errors.
        if (built.error().kind == PlatformErrorKind::SecondaryInstance) {
            say("SECONDARY " + built.error().text());
            return 0;
        }
        (void)std::fputs(fmt::format("error while building Brellwyn: {}\n", built.error().text()).c_str(),
                         stderr);
        // A failed build and a failed setup share this code; the text on standard error tells them
        // apart.
        return 101;
    }
    say("BUILT");
    // The application is moved into the loop, so built must not be used after this call. The word
    // stopping is added to events for which is_stopping holds.
    auto ran = run_shell_app(std::move(*built), [](PlatformApp&, const ShellRunEvent& event) {
        if (auto text = event_text(event); !text.empty())
            say("EVENT " + text + (event.is_stopping() ? " stopping" : ""));
    });
    if (!ran) {
        (void)std::fputs(fmt::format("Failed to setup app: {}\n", ran.error().text()).c_str(), stderr);
        return 101;
    }
    return *ran;
}
