// The reference for the page-level round trip: a bare WebKitGTK program whose page posts script
// messages with a reply in batches and times them. The handlers answer: at once on the main thread
// ("main"); later from the main loop ("idle"); from a lasting worker thread through the main loop,
// as a command that runs as a task does ("pool"); from a new thread each time ("worker"). Two more
// are reached as the shell's page reaches its handler, through a DOM event to a script in a world
// of its own, which posts to a handler of that world and hands the reply back: one answered at
// once ("bridge"), one from the lasting worker ("bridgepool").
//
//   bench_bare_roundtrip <batches> <calls per batch>
//
// Prints one line per handler: "bare-<handler> <median us per call> <batches>".
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

gboolean answer_on_main(gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    JSCValue* value = jsc_value_new_string(pending->context, "{\"count\":6}");
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    delete pending;
    return G_SOURCE_REMOVE;
}

gboolean on_main(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), "{\"count\":6}");
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

gboolean on_worker(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    auto* pending = new Pending{webkit_script_message_reply_ref(reply),
                                JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
    std::thread([pending] {
        g_idle_add_full(G_PRIORITY_DEFAULT, answer_on_main, pending, nullptr);
    }).detach();
    return TRUE;
}

// One lasting worker that waits for its next job, as the shell's task pool keeps idle workers.
struct Pool {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Pending*> jobs;
    Pool() {
        std::thread([this] {
            for (;;) {
                std::unique_lock lock(mutex);
                ready.wait(lock, [this] { return !jobs.empty(); });
                Pending* job = jobs.front();
                jobs.pop_front();
                lock.unlock();
                g_idle_add_full(G_PRIORITY_DEFAULT, answer_on_main, job, nullptr);
            }
        }).detach();
    }
};

gboolean on_pool(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer data) {
    auto* pool = static_cast<Pool*>(data);
    auto* pending = new Pending{webkit_script_message_reply_ref(reply),
                                JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
    {
        std::lock_guard lock(pool->mutex);
        pool->jobs.push_back(pending);
    }
    pool->ready.notify_one();
    return TRUE;
}

// Answered later on the main thread, with no other thread involved.
gboolean on_idle(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    auto* pending = new Pending{webkit_script_message_reply_ref(reply),
                                JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
    g_idle_add_full(G_PRIORITY_DEFAULT, answer_on_main, pending, nullptr);
    return TRUE;
}

// The same crossing as the shell's page channel, with nothing else of it.
constexpr const char* k_bridge_world = "bench-bridge";
// The event's detail is "<id> <handler> <message JSON>".
constexpr const char* k_bridge_script = R"JS(document.addEventListener("bench-call", function (event) {
  var text = event.detail, cut = text.indexOf(" "), id = text.slice(0, cut);
  var rest = text.slice(cut + 1), space = rest.indexOf(" ");
  Promise.resolve(window.webkit.messageHandlers[rest.slice(0, space)].postMessage((window === window.top ? "1" : "0")
      + String(self.origin) + "\n" + String(location.href) + "\n" + rest.slice(space + 1)))
    .then(function (value) {
      document.dispatchEvent(new CustomEvent("bench-reply", { detail: id + " v" + String(value) }));
    });
});)JS";

void on_done(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    const bool written = std::printf("%s\n", text) >= 0 && std::fflush(stdout) == 0;
    g_free(text);
    // Tearing the web view down can wait on its processes; the figures are out, or the harness
    // learns from the status that they are not.
    std::_Exit(written ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
    const int batches = argc > 1 ? std::stoi(argv[1]) : 25;
    const int calls = argc > 2 ? std::stoi(argv[2]) : 200;
    gtk_init(&argc, &argv);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "main", nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "worker", nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "pool", nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "idle", nullptr);
    static Pool pool;
    g_signal_connect(content, "script-message-with-reply-received::pool", G_CALLBACK(on_pool), &pool);
    g_signal_connect(content, "script-message-with-reply-received::idle", G_CALLBACK(on_idle), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "done");
    g_signal_connect(content, "script-message-with-reply-received::main", G_CALLBACK(on_main), nullptr);
    g_signal_connect(content, "script-message-with-reply-received::worker", G_CALLBACK(on_worker), nullptr);
    g_signal_connect(content, "script-message-received::done", G_CALLBACK(on_done), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bridge", k_bridge_world);
    g_signal_connect(content, "script-message-with-reply-received::bridge", G_CALLBACK(on_main), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bridgepool",
                                                                           k_bridge_world);
    g_signal_connect(content, "script-message-with-reply-received::bridgepool", G_CALLBACK(on_pool), &pool);
    WebKitUserScript* bridge = webkit_user_script_new_for_world(
        k_bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        k_bridge_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    const std::string page =
        "<!doctype html><script>(async () => {"
        "const batches = " +
        std::to_string(batches) + ", calls = " + std::to_string(calls) +
        ";"
        "const h = window.webkit.messageHandlers; const lines = [];"
        "const pending = new Map(); let next = 1;"
        "document.addEventListener('bench-reply', (e) => { const cut = e.detail.indexOf(' ');"
        "  const id = Number(e.detail.slice(0, cut)); pending.get(id)(e.detail.slice(cut + 2)); "
        "pending.delete(id); });"
        "const post = (name, message) => !name.startsWith('bridge') ? h[name].postMessage(message) : new "
        "Promise((resolve) => {"
        "  const id = next++; pending.set(id, resolve);"
        "  document.dispatchEvent(new CustomEvent('bench-call', { detail: id + ' ' + name + ' ' + "
        "JSON.stringify(message) })); });"
        "for (const name of ['main', 'bridge', 'idle', 'pool', 'bridgepool', 'worker']) { const per = [];"
        "  for (let b = 0; b < batches; ++b) { const t0 = performance.now();"
        "    for (let i = 0; i < calls; ++i) JSON.parse(await post(name, { name: 'x', args: {} }));"
        "    per.push((performance.now() - t0) * 1000 / calls); }"
        "  per.sort((a, b) => a - b);"
        "  lines.push('bare-' + name + ' ' + per[Math.floor(per.length / 2)].toFixed(1) + ' ' + batches); }"
        "h.done.postMessage(lines.join('\\n')); })();</script>";
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "https://bench.invalid/");
    gtk_main();
    return 0;
}
