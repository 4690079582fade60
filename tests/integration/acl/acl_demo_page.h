/*
 * Holds two documents and their scripts as string constants, which the demo's asset table serves
 * by path. The index document starts the main script, which runs its checks in sequence, gathers
 * the outcomes in one object and, near its end, adds the frame document to the page. The frame's
 * script tries to reach the native handler and the parent, then posts its findings back; the main
 * script waits for them and sends everything in a single report call. With ?dialog in the address
 * it reports only two folder choosers.
 */
#pragma once
// The page of the permission demo: it subscribes to an event, calls granted and refused plugin
// commands, uses the page's dialogs and notifications, clicks links, and reports what it saw.
namespace brellwyn::platform::acl_demo {

// The script has to be a module: it awaits at top level, which a classic script cannot do. Modules
// also run after the document is parsed, so document.body exists when links and the frame are
// appended.
inline constexpr const char* k_index_html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>acl demo</title>
<script type="module" src="/assets/app.js"></script></head>
<body><p>brellwyn-acl-demo</p></body></html>
)HTML";

// settle turns a refusal into data, so a refused call does not end the script before the report
// that the demo counts to exit. The promises that never resolve park the module: nothing below
// runs after the dialog report or after reload(). The reloaded flag is stored first, or the page
// would reload forever, and the empty catch lets a window whose listen is refused get that far.
// The 300 ms after the first delivery give a duplicate time to raise deliveries to 2. The message
// listener is added before the frame, so its answer cannot be missed.
inline constexpr const char* k_app_js = R"JS(const ch = window.__BRELLWYN_CHANNEL__;
async function settle(p) {
  try { return { ok: true, value: await p }; } catch (e) { return { ok: false, type: typeof e, error: e }; }
}
// The file dialog's flow: two folder choosers one after the other, answered by the test.
if (location.search === "?dialog") {
  const options = { options: { directory: true, title: "Brellwyn pick" } };
  const first = await settle(ch.invoke("plugin:dialog|open", options));
  const second = await settle(ch.invoke("plugin:dialog|open", options));
  await ch.invoke("report", { first, second });
  await new Promise(() => {});
}
// The first load subscribes and reloads: the new page numbers its handlers from 1 again, so a
// subscription the old page left behind would reach the new page's handler a second time.
if (!sessionStorage.getItem("reloaded")) {
  sessionStorage.setItem("reloaded", "1");
  await ch.invoke("plugin:event|listen", { event: "card-update", handler: ch.register(() => {}) }).catch(() => {});
  location.reload();
  await new Promise(() => {});
}
const out = {};
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
let seen;
let deliveries = 0;
const eventSeen = new Promise((resolve) => { seen = resolve; });
const handler = ch.register((payload) => { deliveries += 1; seen(payload); });
out.listen = await settle(ch.invoke("plugin:event|listen", { event: "card-update", handler }));
out.emit = await settle(ch.invoke("plugin:event|emit", { event: "card-update", payload: { cards: 3 } }));
out.delivered = await Promise.race([eventSeen, delay(3000).then(() => "timeout")]);
await delay(300);
out.deliveries = deliveries;
const confirmed = window.confirm("Approve every card?");
out.confirm_is_promise = confirmed instanceof Promise;
out.confirm = await settle(confirmed);
out.alert = String(window.alert("hello"));
out.version = await settle(ch.invoke("plugin:app|version", {}));
out.menu = await settle(ch.invoke("plugin:menu|new", {}));
out.close = await settle(ch.invoke("plugin:window|close", {}));
out.title = await settle(ch.invoke("plugin:window|title", {}));
out.visible = await settle(ch.invoke("plugin:window|is_visible", {}));
out.inner_size = await settle(ch.invoke("plugin:window|inner_size", {}));
out.hide = await settle(ch.invoke("plugin:window|hide", {}));
out.visible_hidden = await settle(ch.invoke("plugin:window|is_visible", {}));
out.show = await settle(ch.invoke("plugin:window|show", {}));
out.visible_shown = await settle(ch.invoke("plugin:window|is_visible", {}));
out.focus = await settle(ch.invoke("plugin:window|set_focus", {}));
out.other_window = await settle(ch.invoke("plugin:window|title", { label: "nowhere" }));
out.scale_factor = await settle(ch.invoke("plugin:window|scale_factor", {}));
out.is_focused = await settle(ch.invoke("plugin:window|is_focused", {}));
out.outer_size = await settle(ch.invoke("plugin:window|outer_size", {}));
out.toggle_maximize = await settle(ch.invoke("plugin:window|internal_toggle_maximize", {}));
out.permission = await settle(Notification.requestPermission());
new Notification("Cards waiting", { body: "3 cards to review" });
const before = location.href;
function link(href, target) {
  const a = document.createElement("a");
  a.href = href;
  if (target) a.target = target;
  a.textContent = href;
  document.body.appendChild(a);
  return a;
}
link("https://brellwyn.example/blank-link", "_blank").click();
link("https://brellwyn.example/blank-ctrl-link", "_blank")
  .dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, ctrlKey: true, button: 0 }));
link("https://brellwyn.example/ctrl-link")
  .dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, ctrlKey: true, button: 0 }));
// A link far longer than any real one (a recursive matcher ran out of stack from about 30,000
// characters): decided by the system-open rule, never a crash.
link("https://brellwyn.example/long-" + "a".repeat(100000), "_blank").click();
link("https://brellwyn.example/alt-link")
  .dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, ctrlKey: true, altKey: true, button: 0 }));
await delay(1000);
out.still_here = location.href === before;
// A sandboxed frame inside the page, with an opaque origin of its own, reaches neither the handler
// nor the page's channel.
const framed = new Promise((resolve) => {
  window.addEventListener("message", (event) => resolve(JSON.parse(event.data)), { once: true });
});
const frame = document.createElement("iframe");
frame.setAttribute("sandbox", "allow-scripts");
frame.src = "/frame.html";
document.body.appendChild(frame);
out.frame = await framed;
await ch.invoke("report", out);
)JS";

// A classic script suits the sandboxed frame: a module would be fetched under cross-origin rules,
// and the frame's opaque origin matches no server origin.
inline constexpr const char* k_frame_html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><script src="/assets/frame.js"></script></head><body>frame</body></html>
)HTML";

// The probes catch their own errors because the page awaits this message without a time limit; an
// early end here would leave the window without a report. posted exists only when a handler was
// found, so a frame without one sends just origin, handler, parent_channel and parent_document,
// which the test compares as exact text. The from-frame address marks these calls, so one that got
// through would stand out among the printed plugin calls.
inline constexpr const char* k_frame_js = R"JS((async function () {
  const out = { origin: String(self.origin) };
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.brellwyn;
  out.handler = typeof port;
  if (port) {
    const call = { name: "plugin:opener|open_url", args: { url: "https://brellwyn.example/from-frame" } };
    const posts = [call, "1brellwyn://app\nbrellwyn://app/\n" + JSON.stringify(call), "+1"];
    out.posted = [];
    for (const message of posts) {
      try { out.posted.push({ ok: true, value: await port.postMessage(message) }); }
      catch (error) { out.posted.push({ ok: false, error: String(error && error.message) }); }
    }
  }
  try { out.parent_channel = typeof parent.__BRELLWYN_CHANNEL__; } catch (error) { out.parent_channel = "blocked"; }
  try {
    parent.document.dispatchEvent(new CustomEvent("brellwyn-channel-call", { detail: "1 " + JSON.stringify({
      name: "plugin:opener|open_url", args: { url: "https://brellwyn.example/from-frame" } }) }));
    out.parent_document = "reached";
  } catch (error) { out.parent_document = "blocked"; }
  parent.postMessage(JSON.stringify(out), "*");
})();
)JS";

}  // namespace brellwyn::platform::acl_demo
