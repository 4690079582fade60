// The web view of a window: the private asset origin, the page channel, and the limits on where
// the page may go.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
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
// change), and the reply back to the page. What it posts is one text, which the handler reads in
// one step where an object's fields took one each: "<1 in the top frame, else 0><origin>\n<address>
// \n<call JSON>" for a call, "+<token>" for the next piece of a long answer. Neither a serialized
// origin nor a serialized address holds a line break.
constexpr const char* k_bridge_script = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.brellwyn;
  if (!port) return;
  function toText(error) {
    if (error && typeof error === "object" && "message" in error) return String(error.message);
    return String(error);
  }
  // A long answer comes in pieces: "+<token> <text>" while more follow, each next one asked for with
  // the token, and "=<text>" last; an answer of one piece comes as it is (JSON never starts with +).
  // The pieces are put together behind `head` into one flat text, in a task before the one in which
  // the page reads it: each step on 20 MB of text is a long task already.
  function whole(head, value) {
    var text = String(value);
    if (text.charAt(0) !== "+") return head + text;
    return new Promise(function (resolve, reject) {
      var got = head;
      (function take(piece) {
        if (piece.charAt(0) === "=") {
          got += piece.slice(1);
          got.indexOf("\u0000");  // a search makes the text flat, here and not in the page's task
          setTimeout(function () { resolve(got); }, 0);
          return;
        }
        var space = piece.indexOf(" ");
        got += piece.slice(space + 1);
        Promise.resolve(port.postMessage("+" + piece.slice(1, space)))
          .then(function (next) { take(String(next)); }, reject);
      })(text);
    });
  }
  document.addEventListener("brellwyn-channel-call", function (event) {
    var text = event.detail;
    if (typeof text !== "string") return;
    var cut = text.indexOf(" ");
    var id = text.slice(0, cut);
    function send(detail) {
      document.dispatchEvent(new CustomEvent("brellwyn-channel-reply", { detail: detail }));
    }
    function fail(error) { send(id + " e" + toText(error)); }
    var answer;
    try {
      answer = port.postMessage((window === window.top ? "1" : "0") + String(self.origin) + "\n" +
                                String(location.href) + "\n" + text.slice(cut + 1));
    } catch (error) { fail(error); return; }
    Promise.resolve(answer).then(function (value) { return whole(id + " v", value); }).then(send, fail);
  });
})();)JS";

bool is_own_address(std::string_view uri) {
    const std::string_view origin = k_asset_origin;
    if (!uri.starts_with(origin)) return false;
    const auto rest = uri.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// The text for a next piece asked of an answer that this view no longer holds.
constexpr const char* k_answer_gone = "the rest of the answer is gone";

// A long answer goes to the page in pieces of about this many bytes, each on a request of the
// bridge's own: WebKit takes a reply in within one task of the page, about 6 ms per MB here, and a
// 20 MB card list held the page 130-170 ms at every poll.
constexpr std::size_t k_answer_piece = std::size_t{1} << 20;

}  // namespace

// What is left of each long answer that the page is still taking in, by token; main thread only.
struct AnswerPieces {
    struct Rest {
        std::string text;
        std::size_t at = 0;
        // WebKit's own context collects rarely, and would hold a long answer's strings long after
        // they were sent; one made for the answer alone takes them with it when it goes.
        Ref<JSCContext> context;
    };
    std::uint64_t next_token = 1;
    std::map<std::uint64_t, Rest> open;

    // The next piece of the answer under `token`, forgotten once its last piece is out.
    void send_next(std::uint64_t token, WebKitScriptMessageReply* reply) {
        const auto found = open.find(token);
        if (found == open.end()) {
            webkit_script_message_reply_return_error_message(reply, k_answer_gone);
            return;
        }
        Rest& rest = found->second;
        std::size_t end = std::min(rest.at + k_answer_piece, rest.text.size());
        // Never inside a character: each piece is text of its own.
        while (end < rest.text.size() && end > rest.at + 1 &&
               (static_cast<unsigned char>(rest.text[end]) & 0xC0U) == 0x80U)
            --end;
        const bool last = end == rest.text.size();
        std::string piece = last ? std::string("=") : fmt::format("+{} ", token);
        piece.append(rest.text, rest.at, end - rest.at);
        rest.at = end;
        JSCValue* value = jsc_value_new_string(rest.context.get(), piece.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        if (last) open.erase(found);
    }
};

namespace {

// Everything a reply needs on the main thread; released there.
struct ReplyRefs {
    WebKitScriptMessageReply* reply = nullptr;
    Ref<JSCContext> context;
    std::weak_ptr<AnswerPieces> pieces;
    ReplyRefs() = default;
    ReplyRefs(WebKitScriptMessageReply* r, JSCContext* c, std::weak_ptr<AnswerPieces> p)
        : reply(r), context(c), pieces(std::move(p)) {}
    ReplyRefs(ReplyRefs&& other) noexcept
        : reply(std::exchange(other.reply, nullptr)),
          context(std::move(other.context)),
          pieces(std::move(other.pieces)) {}
    ReplyRefs& operator=(ReplyRefs&&) = delete;
    ~ReplyRefs() {
        if (reply) webkit_script_message_reply_unref(reply);
    }
    // A value goes as its JSON text, which the page side parses.
    void send(bool ok, std::string payload) {
        if (!reply) return;
        if (!ok) {
            webkit_script_message_reply_return_error_message(reply, payload.c_str());
            return;
        }
        if (auto open = pieces.lock(); open && payload.size() > k_answer_piece) {
            const std::uint64_t token = open->next_token++;
            open->open.emplace(token,
                               AnswerPieces::Rest{std::move(payload), 0, Ref<JSCContext>(jsc_context_new())});
            open->send_next(token, reply);
            return;
        }
        JSCValue* value = jsc_value_new_string(context.get(), payload.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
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
            refs->send(ok, std::move(payload));
            refs.reset();
            return;
        }
        strong->run_on_main_thread([refs = std::move(refs), ok, payload = std::move(payload)]() mutable {
            refs->send(ok, std::move(payload));
        });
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
    const std::unique_ptr<char, decltype(&g_free)> text(
        jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr, &g_free);
    const std::string_view view = text ? std::string_view(text.get()) : std::string_view();

    // The bridge asking for the next piece of a long answer.
    if (view.starts_with('+')) {
        std::uint64_t token = 0;
        const auto digits = view.substr(1);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), token);
        if (error == std::errc{} && end == digits.data() + digits.size() && record.pieces) {
            record.pieces->send_next(token, reply);
        } else {
            webkit_script_message_reply_return_error_message(reply, k_answer_gone);
        }
        return TRUE;
    }

    auto sink = std::make_shared<WebKitReplySink>();
    sink->app = record.app->weak_from_this();
    sink->refs =
        std::make_shared<ReplyRefs>(webkit_script_message_reply_ref(reply),
                                    JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), record.pieces);
    PageCall call;
    call.reply = PageReply(sink);
    call.window_label = record.label;
    call.webview_label = record.label;
    // What the sending frame is, as the bridge saw it in its own world.
    const auto origin_end = view.find('\n');
    const auto url_end = origin_end == std::string_view::npos ? origin_end : view.find('\n', origin_end + 1);
    if (url_end == std::string_view::npos || (view.front() != '0' && view.front() != '1')) {
        call.reply.fail("invalid page channel message");
        return TRUE;
    }
    call.main_frame = view.front() == '1';
    const std::string_view frame_origin = view.substr(1, origin_end - 1);
    call.page_url = std::string(view.substr(origin_end + 1, url_end - origin_end - 1));
    // An opaque origin reads "null"; only our own address with our own origin counts as ours.
    call.origin = frame_origin == k_asset_origin && is_own_address(call.page_url)
                      ? std::string(k_asset_origin)
                      : std::string(frame_origin);

    const std::string_view json = view.substr(url_end + 1);
    auto parsed = core::parse_json(json.empty() ? std::string_view("null") : json);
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
    // No bridge of the new document waits for the old one's long answers.
    if (record.pieces) record.pieces->open.clear();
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
    record.pieces = std::make_shared<AnswerPieces>();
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
