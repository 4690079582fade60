/*
 * Holds the pages and scripts that the demo serves to its web view, as string constants. The index
 * page loads app.js as a module, which calls the native side through window.__BRELLWYN_CHANNEL__,
 * gathers its findings in one object and sends them as its last step, so a step that never settled
 * would hold back the whole report. The scripts rely on command names such as echo, later and
 * report, so renaming a command means changing both sides.
 */
#pragma once
// The demo's page: it checks the channel, the content policy, the asset rules and the navigation
// limits from inside the real web view and reports what it saw through the "report" command.
namespace brellwyn::platform::demo {

// The inline script sets a flag that app.js reads back as inline_ran; where the policy refuses the
// script, the flag stays undefined and the strict comparison with true gives false. The marker
// text is what the fetch checks search for to recognise this page.
inline constexpr const char* k_index_html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>demo</title>
<script type="module" src="/assets/app.js"></script></head>
<body><p id="marker">brellwyn-demo-index</p>
<div id="styled" style="color: rgb(1, 2, 3)">styled</div>
<script>window.__inlineRan = true;</script>
</body></html>
)HTML";

// A page that runs nothing, for driving the window from outside.
inline constexpr const char* k_idle_html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>idle</title></head>
<body><p id="marker">brellwyn-demo-idle</p></body></html>
)HTML";

// Reloads itself while a call is still unanswered; the second load reports.
inline constexpr const char* k_reload_html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>reload</title>
<script type="module" src="/assets/reload.js"></script></head><body></body></html>
)HTML";

// The sessionStorage entry survives the reload and so tells the second load from the first. The
// demo answers later after 200 ms, when the first load has already asked for the reload. The
// second load waits 600 ms, which gives the stale answer time to arrive before echo is called and
// reported.
inline constexpr const char* k_reload_js = R"JS(const ch = window.__BRELLWYN_CHANNEL__;
if (!sessionStorage.getItem("reloaded")) {
  sessionStorage.setItem("reloaded", "1");
  ch.invoke("later", { n: 0 });
  location.reload();
} else {
  await new Promise((r) => setTimeout(r, 600));
  await ch.invoke("report", { reloaded: true, still_works: await ch.invoke("echo", { n: 1 }) });
}
)JS";

// Lets a fetch check the content type of a file that is neither page nor script; --no-page also
// opens it as the window's document.
inline constexpr const char* k_data_json = R"({"demo":true})";

// settle turns a rejection into a value with ok false, so a refused command does not end the run.
// load and the emitted check race the real outcome against a 3000 ms timer; a promise keeps its
// first resolution, so a late timer changes nothing. The marker in get is joined from two halves,
// so this script's own text does not contain it and fetch_script cannot pass for the index page.
// burst becomes the number 2000 only if each answer carries the n of its own index; otherwise the
// raw outcome is reported.
inline constexpr const char* k_app_js = R"JS(const ch = window.__BRELLWYN_CHANNEL__;
const out = { has_channel: typeof ch === "object" && ch !== null };
const violations = [];
document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective || e.violatedDirective));
async function settle(p) {
  try { return { ok: true, value: await p }; } catch (e) { return { ok: false, type: typeof e, error: e }; }
}
function load(kind, src) {
  return new Promise((resolve) => {
    const el = document.createElement(kind);
    el.onload = () => resolve("loaded");
    el.onerror = () => resolve("blocked");
    el.src = src;
    document.body.appendChild(el);
    setTimeout(() => resolve("timeout"), 3000);
  });
}
async function get(path) {
  const r = await fetch(path);
  const text = await r.text();
  return { status: r.status, type: r.headers.get("content-type"), csp: r.headers.get("content-security-policy"),
           is_index: text.includes("brellwyn-demo-" + "index"), length: text.length };
}
out.echo = await settle(ch.invoke("echo", { a: 1, s: "\u00e9" }));
out.unknown = await settle(ch.invoke("no_such_command", {}));
out.plugin = await settle(ch.invoke("plugin:event|listen", { event: "card-update", handler: ch.register(() => {}) }));
out.later = await settle(Promise.all([ch.invoke("later", { n: 1 }), ch.invoke("later", { n: 2 }), ch.invoke("later", { n: 3 })]));
out.fail = await settle(ch.invoke("fail", {}));
const burst = await settle(Promise.all(Array.from({ length: 2000 }, (_, n) => ch.invoke("soon", { n }))));
out.burst = burst.ok && burst.value.every((v, n) => v.n === n) ? burst.value.length : burst;
// Long answers, two at once, one from another thread: whole, with characters of two, three and four
// bytes on every side of where they are cut into pieces.
const long = "\u00e9\u20ac\u{1f600}".repeat(400000);
const longs = await settle(Promise.all([ch.invoke("echo", { s: long }), ch.invoke("later", { s: long + "x" })]));
out.long_answers = longs.ok && longs.value[0].s === long && longs.value[1].s === long + "x";
out.record_keys = Object.keys((await settle(ch.invoke("record", {}))).value || {});
out.bytes = await settle(ch.invoke("bytes", new Uint8Array([1, 2, 255])));
out.emitted = await new Promise((resolve) => {
  const id = ch.register((payload) => resolve(payload));
  ch.invoke("emit_me", { handler: id });
  setTimeout(() => resolve("timeout"), 3000);
});
out.alert = String(alert("hello"));
out.confirm = confirm("sure?");
out.prompt = prompt("name?", "x");
out.inline_ran = window.__inlineRan === true;
try { eval("1"); out.eval_ran = true; } catch (e) { out.eval_ran = false; }
out.inline_style = getComputedStyle(document.getElementById("styled")).color;
out.data_image = await load("img", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=");
out.remote_image = await load("img", "http://127.0.0.1:" + (window.__remotePort || 9) + "/x.png");
out.remote_script = await load("script", "http://127.0.0.1:" + (window.__remotePort || 9) + "/x.js");
out.fetch_route = await get("/some/route?x=1");
out.fetch_root = await get("/");
out.fetch_case = await get("/ASSETS/APP.JS");
out.fetch_script = await get("/assets/app.js");
out.fetch_json = await get("/assets/data.json");
out.origin = location.origin;
out.secure = window.isSecureContext;
out.size = [window.innerWidth, window.innerHeight];
out.window_open = window.open("https://example.invalid/") === null;
const before = location.href;
const link = document.createElement("a");
link.href = "https://example.invalid/link";
link.textContent = "away";
document.body.appendChild(link);
link.click();
await new Promise((r) => setTimeout(r, 500));
location.href = "https://example.invalid/";
await new Promise((r) => setTimeout(r, 800));
out.still_here = location.href === before;
out.violations = [...new Set(violations)].sort();
await ch.invoke("report", out);
)JS";

}  // namespace brellwyn::platform::demo
