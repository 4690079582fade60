// The web view of a window: the private asset origin, the page channel, and the limits on where
// the page may go.
#include <fmt/format.h>

#include <cstring>
#include <utility>

#include "core/json.h"
#include "platform/asset_server.h"
#include "platform/linux/gtk_app.h"
#include "platform/linux/web_process_watch.h"
#include "platform/page_channel_script.h"

namespace brellwyn::platform::gtk {

namespace {

constexpr const char* k_handler_name = "brellwyn";
// The handler lives in a script world of its own, where only the bridge below runs, and only in the
// top frame: no script of the page or of a frame inside it can post to the handler directly.
constexpr const char* k_channel_world = "brellwyn-channel";

// The bridge, in the channel's world of the top frame: it hands each call to the handler together
// with what this frame is (its origin and address as this world sees them, which the page cannot
// change), and the reply back to the page.
constexpr const char* k_bridge_script = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.brellwyn;
  if (!port) return;
  function toText(error) {
    if (error && typeof error === "object" && "message" in error) return String(error.message);
    return String(error);
  }
  document.addEventListener("brellwyn-channel-call", function (event) {
    var text = event.detail;
    if (typeof text !== "string") return;
    var cut = text.indexOf(" ");
    var id = text.slice(0, cut);
    function reply(kind, body) {
      document.dispatchEvent(new CustomEvent("brellwyn-channel-reply", { detail: id + " " + kind + body }));
    }
    var answer;
    try {
      answer = port.postMessage({ call: text.slice(cut + 1), origin: String(self.origin),
                                  url: String(location.href), top: window === window.top });
    } catch (error) { reply("e", toText(error)); return; }
    Promise.resolve(answer).then(function (value) { reply("v", String(value)); },
                                 function (error) { reply("e", toText(error)); });
  });
})();)JS";

bool is_own_address(std::string_view uri) {
    const std::string_view origin = k_asset_origin;
    if (!uri.starts_with(origin)) return false;
    const auto rest = uri.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// An answer longer than this gets a script context of its own.
constexpr std::size_t k_answer_in_own_context = std::size_t{1} << 20;

// Everything a reply needs on the main thread; released there.
struct ReplyRefs {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    ReplyRefs() = default;
    ReplyRefs(WebKitScriptMessageReply* r, JSCContext* c) : reply(r), context(c) {}
    ReplyRefs(ReplyRefs&& other) noexcept
        : reply(std::exchange(other.reply, nullptr)), context(std::exchange(other.context, nullptr)) {}
    ReplyRefs& operator=(ReplyRefs&&) = delete;
    ~ReplyRefs() {
        if (reply) webkit_script_message_reply_unref(reply);
        if (context) g_object_unref(context);
    }
    // A value goes as its JSON text, which the page side parses.
    void send(bool ok, const std::string& payload) {
        if (!reply) return;
        if (ok) {
            // WebKit's own context collects rarely, and would hold a long answer's string long after
            // it was sent; one made for that answer alone takes the string with it when it goes.
            JSCContext* own = payload.size() > k_answer_in_own_context ? jsc_context_new() : nullptr;
            JSCValue* value = jsc_value_new_string(own != nullptr ? own : context, payload.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            if (own != nullptr) g_object_unref(own);
        } else {
            webkit_script_message_reply_return_error_message(reply, payload.c_str());
        }
    }
};

// The backend's end of one page call. The refs are only touched on the main thread.
struct WebKitReplySink final : PageReply::Sink {
    std::weak_ptr<PlatformApp> app;
    std::shared_ptr<ReplyRefs> refs;

    void deliver(bool ok, std::string payload) override {
        auto strong = app.lock();
        if (!strong) return;
        if (strong->is_main_thread()) {
            refs->send(ok, payload);
            refs.reset();
            return;
        }
        strong->run_on_main_thread(
            [refs = std::move(refs), ok, payload = std::move(payload)] { refs->send(ok, payload); });
    }

    ~WebKitReplySink() override {
        if (!refs) return;
        // A call dropped unanswered on a worker: release WebKit's objects on the main thread.
        if (auto strong = app.lock(); strong && !strong->is_main_thread()) {
            strong->run_on_main_thread([refs = std::move(refs)] {});
        }
    }
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto& record = *static_cast<PageWindowRecord*>(data);
    if (!record.alive || !record.view) return FALSE;

    auto sink = std::make_shared<WebKitReplySink>();
    sink->app = record.app->weak_from_this();
    sink->refs = std::make_shared<ReplyRefs>(webkit_script_message_reply_ref(reply),
                                             JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
    PageCall call;
    call.reply = PageReply(sink);
    call.window_label = record.label;
    call.webview_label = record.label;
    // What the sending frame is, as the bridge saw it in its own world.
    auto text_property = [message](const char* key) {
        std::string text;
        JSCValue* value = jsc_value_object_get_property(message, key);
        if (value && jsc_value_is_string(value)) {
            char* chars = jsc_value_to_string(value);
            text = chars;
            g_free(chars);
        }
        if (value) g_object_unref(value);
        return text;
    };
    const bool is_object = jsc_value_is_object(message);
    JSCValue* top = is_object ? jsc_value_object_get_property(message, "top") : nullptr;
    call.main_frame = top && jsc_value_is_boolean(top) && jsc_value_to_boolean(top);
    if (top) g_object_unref(top);
    call.page_url = is_object ? text_property("url") : std::string();
    const std::string frame_origin = is_object ? text_property("origin") : std::string();
    // An opaque origin reads "null"; only our own address with our own origin counts as ours.
    call.origin = frame_origin == k_asset_origin && is_own_address(call.page_url)
                      ? std::string(k_asset_origin)
                      : frame_origin;

    const std::string json = is_object ? text_property("call") : std::string();
    auto parsed = core::parse_json(json.empty() ? std::string_view("null") : std::string_view(json));
    const core::JsonValue* name = parsed ? parsed->find("name") : nullptr;
    if (!name || !name->is_string()) {
        call.reply.fail("invalid page channel message");
        return TRUE;
    }
    call.name = name->as_string();
    if (const auto* bytes = parsed->find("bytes"); bytes && bytes->is_array()) {
        std::vector<std::uint8_t> raw;
        raw.reserve(bytes->as_array().size());
        for (const auto& b : bytes->as_array()) {
            const auto* n = b.is_number() ? std::get_if<std::uint64_t>(&b.as_number().value) : nullptr;
            raw.push_back(n && *n <= 255 ? static_cast<std::uint8_t>(*n) : 0);
        }
        call.args = std::move(raw);
    } else if (const auto* args = parsed->find("args")) {
        call.args = *args;
    } else {
        call.args = core::JsonValue(core::JsonObject{});
    }
    record.app->on_page_call(record, std::move(call));
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // Any page the view shows could call the shell: keep the view on our own origin.
            if (uri && is_own_address(uri)) return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return FALSE;
    }
    return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// alert, confirm and prompt open nothing: confirm and prompt answer as if cancelled.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer) { return TRUE; }

// A new document replaces the old one: what the old one left with the plugins goes with it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& record = *static_cast<PageWindowRecord*>(data);
    if (event != WEBKIT_LOAD_COMMITTED || !record.alive) return;
    const auto& handler = record.app->channel().page_loaded;
    if (!handler) return;
    try {
        handler(*record.app, record.label);
    } catch (const std::exception& error) {
        (void)std::fputs(fmt::format("[platform] page-load handler failed: {}\n", error.what()).c_str(),
                         stderr);
    }
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto& record = *static_cast<PageWindowRecord*>(data);
    if (record.alive && record.window) gtk_widget_destroy(record.window);
}

void serve_scheme_request(WebKitURISchemeRequest* request, GtkApp& app);

// Exceptions stop here, at the edge of WebKit's callback.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    try {
        serve_scheme_request(request, *static_cast<GtkApp*>(data));
    } catch (const std::exception& failure) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, failure.what());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
}

void serve_scheme_request(WebKitURISchemeRequest* request, GtkApp& app) {
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const auto& definition = app.definition();
    if (!is_own_address(uri) || !definition.assets) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto path = uri.substr(std::string_view(k_asset_origin).size());
    path = path.substr(0, path.find_first_of("?#"));
    auto reply = serve_asset(*definition.assets, definition.content_policy, path);
    if (!reply) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, reply.error().text().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(reply->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, reply->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", reply->mime.c_str());
    if (const auto& policy = reply->content_policy)
        soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(GtkApp& app, WebKitWebContext* context) {
    const std::string scheme(k_asset_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

WebKitWebView* create_page_view(GtkApp& app, PageWindowRecord& record, const WindowSpec& spec) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string channel_script(k_page_channel_script);
    WebKitUserScript* script =
        webkit_user_script_new(channel_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    if (const auto& plugin_scripts = app.channel().page_scripts) {
        for (const auto& plugin : PlatformApp::Internals::plugins(app)) {
            const std::string js = plugin_scripts(*plugin);
            if (js.empty()) continue;
            WebKitUserScript* extra =
                webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, extra);
            webkit_user_script_unref(extra);
        }
    }
    WebKitUserScript* bridge = webkit_user_script_new_for_world(
        k_bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        k_channel_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, k_handler_name,
                                                                           k_channel_world);
    g_signal_connect(content, "script-message-with-reply-received::brellwyn", G_CALLBACK(on_script_message),
                     &record);

#ifdef BRELLWYN_WEBDRIVER
    constexpr gboolean controlled = TRUE;
#else
    constexpr gboolean controlled = FALSE;
#endif
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(),
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              controlled, nullptr));
    g_object_unref(content);

    if (const auto& colour = spec.background_color) {
        const GdkRGBA rgba{colour->red / 255.0, colour->green / 255.0, colour->blue / 255.0,
                           colour->alpha / 255.0};
        webkit_web_view_set_background_color(view, &rgba);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, !spec.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &record);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &record);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &record);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), &record);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &record);

    std::string start = spec.url;
    if (!start.starts_with("/")) start.insert(0, "/");
    const std::string address = fmt::format("{}{}", k_asset_origin, start);
    webkit_web_view_load_uri(view, address.c_str());
    watch_web_process(view, record, address);
    return view;
}

#ifdef BRELLWYN_WEBDRIVER
namespace {

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkApp*>(data)->view_for_automation();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "brellwyn");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

}  // namespace

void enable_automation(GtkApp& app, WebKitWebContext* context) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &app);
}
#else
void enable_automation(GtkApp&, WebKitWebContext*) {}
#endif

}  // namespace brellwyn::platform::gtk
