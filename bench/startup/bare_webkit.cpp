// The reference for the start-up benchmark: a bare WebKitGTK program that shows the shell's own
// embedded page from a custom scheme, with the same content policy and a minimal page channel.
// It prints "[bench] first page call" on standard error when the page's first script first calls
// the channel, which is what the harness times in both programs.
//
//   bench_bare_webkit [REPLIES]
//
// With REPLIES, a JSON object of canned answers by command name, it answers those calls with them
// (every other one fails) and adds the first-card script, printing "[bench] first card painted"
// when it reports: the reference of the first-card benchmark.
#include <brotli/decode.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "core/json.h"
#include "first_card_script.h"
#include "shell/embedded_assets.h"

namespace {

using brellwyn::shell::EmbeddedFile;

constexpr const char* k_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
bool g_first_call_seen = false;
std::map<std::string, std::string, std::less<>> g_replies;  // command name -> JSON answer

const EmbeddedFile* find_file(std::string_view key) {
    const auto files = brellwyn::shell::embedded_assets().files;
    const auto it = std::lower_bound(files.begin(), files.end(), key,
                                     [](const EmbeddedFile& f, std::string_view k) { return f.key < k; });
    return it != files.end() && it->key == key ? &*it : nullptr;
}

std::string policy_with_digests() {
    std::string sources = "'self'";
    for (std::string_view digest : brellwyn::shell::embedded_assets().script_digests) {
        sources += " ";
        sources += digest;
    }
    return std::string(k_policy) + "; script-src " + sources;
}

const char* mime_for(std::string_view key) {
    if (key.ends_with(".html")) return "text/html";
    if (key.ends_with(".js")) return "text/javascript";
    if (key.ends_with(".css")) return "text/css";
    if (key.ends_with(".woff2")) return "font/woff2";
    if (key.ends_with(".woff")) return "font/woff";
    if (key.ends_with(".svg")) return "image/svg+xml";
    if (key.ends_with(".png")) return "image/png";
    return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    const EmbeddedFile* file = find_file(path);
    if (!file) file = find_file("/index.html");
    std::string body(file->size, '\0');
    size_t size = body.size();
    BrotliDecoderDecompress(file->compressed.size(), file->compressed.data(), &size,
                            reinterpret_cast<uint8_t*>(body.data()));
    body.resize(size);
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_content_type(response, mime_for(file->key));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (file->key.ends_with(".html")) {
        soup_message_headers_append(headers, "Content-Security-Policy", policy_with_digests().c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// A mark the harness times. A write that fails leaves the mark out, and the harness then reports
// the run as failed, so there is nothing more to do with the result here.
void mark(const char* line) {
    (void)std::fputs(line, stderr);
    (void)std::fflush(stderr);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    if (!g_first_call_seen) {
        g_first_call_seen = true;
        mark("[bench] first page call\n");
    }
    JSCValue* name_value = jsc_value_object_get_property(message, "name");
    char* name_text = jsc_value_to_string(name_value);
    const std::string name = name_text != nullptr ? name_text : "";
    g_free(name_text);
    g_object_unref(name_value);
    if (name == k_first_card_mark) {
        mark("[bench] first card painted\n");
    } else if (name.starts_with(k_bench_mark_prefix)) {
        mark(("[bench] " + name + "\n").c_str());
    }
    if (const auto found = g_replies.find(name); found != g_replies.end()) {
        JSCValue* answer = jsc_value_new_from_json(jsc_value_get_context(message), found->second.c_str());
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
        return TRUE;
    }
    webkit_script_message_reply_return_error_message(reply, "not available in the benchmark");
    return TRUE;
}

bool read_replies(const char* path) {
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = brellwyn::core::parse_json(text);
    if (!parsed || !parsed->is_object()) return false;
    for (const auto& [name, value] : parsed->as_object())
        g_replies.emplace(name, brellwyn::core::write_json(value));
    return true;
}

constexpr const char* k_channel_script = R"JS(
(() => {
  const post = (message) => window.webkit.messageHandlers.bench.postMessage(message);
  let next = 1;
  window.__BRELLWYN_CHANNEL__ = {
    invoke(name, args) {
      return post({ name, args: args ?? {} }).catch((error) => { throw String(error && error.message || error); });
    },
    register() { return next++; },
    unregister() {},
    emit() {},
  };
})();
)JS";

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const bool first_card = argc > 1;
    if (first_card && !read_replies(argv[1])) {
        (void)std::fprintf(stderr, "bench_bare_webkit: cannot read the replies in %s\n", argv[1]);
        return 2;
    }
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_add_script(
        content, webkit_user_script_new(k_channel_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    if (first_card) {
        const std::string script(k_first_card_script);
        webkit_user_content_manager_add_script(
            content, webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    }
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 720, 800);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://app/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
