// Huge card content in Chromium: an e-mail draft of many paragraphs (also all wrapped in one
// element, and one paragraph of 1 MB and of 10 MB) and a JSON diff of two long lists that differ
// at both ends. For each size, from the click that opens the card until it has settled: the
// longest main-thread task, how many tasks passed 200 ms, when the content showed and when all of
// it was in, how long a j press made while it loads takes to move the focus to the next card (and
// how much was in by then), the renderer's peak resident memory and the peak JavaScript heap
// (sampled between tasks). Each case runs in a browser of its own, so the peaks are the case's
// own. Run with `npm run bench`; BRELLWYN_UI_DIST names another build to compare with,
// BRELLWYN_BENCH_CASE_MS caps each case (a case past it is reported as such), BRELLWYN_BENCH_ONLY
// keeps the cases whose label holds it, and BRELLWYN_BENCH_PROFILE=1 adds what filled the longest
// tasks (from a trace and a JavaScript profile) to each case's figures.
import { it } from "vitest";
import { readdir, readFile } from "node:fs/promises";
import type { CDPSession } from "playwright-core";
import { servePage } from "../e2e/session";
import { installStandIn } from "../e2e/standIn";

const CASE_MS = Number(process.env.BRELLWYN_BENCH_CASE_MS ?? 280_000);
const ONLY = process.env.BRELLWYN_BENCH_ONLY ?? "";
const PROFILE = process.env.BRELLWYN_BENCH_PROFILE === "1";
const RECORD = { completed: true, completed_at: null, current_step: "done", updated_at: "x", demo_mode: true, files_root: null, demo_deck: null };
const receipt = { model_version: "bench", confidence: 0.5, as_of: "now", source_fact_ids: [] };

const paragraphs = (n: number) =>
  Array.from({ length: n }, (_, i) => `<p>Paragraph ${i}: the shipment left the warehouse and is due on Thursday, says <b>Ana</b>.</p>`).join("");
const oneParagraph = (bytes: number) => `<p>${"word ".repeat(Math.ceil(bytes / 5))}</p>`;

function listCard(n: number) {
  const before = Array.from({ length: n }, (_, i) => ({ id: `item-${i}`, qty: i % 50, zone: "EU" }));
  const after = [{ id: "first-new", qty: 1, zone: "US" }, ...before.slice(1, n - 1), { id: "last-new", qty: 2, zone: "US" }];
  return { type: "json_diff", before, after };
}

// The huge card first, and a small older one of the same class after it, for j to move to.
const cards = (detail: Record<string, unknown>) => [
  { id: "big", action_class: "IRREVERSIBLE", created_at: new Date().toISOString(), status: "pending", summary: "A huge card", detail, grounding: receipt },
  {
    id: "next",
    action_class: "IRREVERSIBLE",
    created_at: new Date(Date.now() - 3_600_000).toISOString(),
    status: "pending",
    summary: "The next card",
    detail: { type: "generic", content: "small" },
    grounding: receipt,
  },
];

// Peak resident memory of the renderers under the browser whose profile is `profile`, in MiB.
async function rendererPeakMiB(profile: string): Promise<number> {
  const procs = new Map<number, { ppid: number; cmd: string }>();
  for (const name of await readdir("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      const cmd = (await readFile(`/proc/${name}/cmdline`, "utf8")).replace(/\0/g, " ");
      procs.set(Number(name), { ppid, cmd });
    } catch {
      // gone meanwhile
    }
  }
  const roots = [...procs].filter(([, p]) => p.cmd.includes(profile) && !p.cmd.includes("--type=")).map(([pid]) => pid);
  const under = (pid: number): boolean => {
    for (let p = procs.get(pid); p; p = procs.get(p.ppid)) if (roots.includes(p.ppid)) return true;
    return false;
  };
  let peak = 0;
  for (const [pid, p] of procs) {
    if (!p.cmd.includes("--type=renderer") || !under(pid)) continue;
    const status = await readFile(`/proc/${pid}/status`, "utf8").catch(() => "");
    peak = Math.max(peak, Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0) / 1024);
  }
  return Math.round(peak);
}

interface Watch {
  __since: number;
  __longest: number;
  __tasks: number;
  __over200: number;
  // Per move of the focus: when it moved (ms since the epoch, as the bench's own clock counts) and
  // how much of the content was in then.
  __moves: { at: number; inNow: number }[];
}

// Long tasks from now on, and for each j or k press, when the focus moved to the other card (with
// how much of the content was in at that moment, as `progress` counts it).
function watchPage(progress: string): void {
  const w = window as unknown as Watch;
  Object.assign(w, { __since: performance.now(), __longest: 0, __tasks: 0, __over200: 0, __moves: [] });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      if (e.startTime < w.__since) continue;
      w.__tasks++;
      if (e.duration > 200) w.__over200++;
      w.__longest = Math.max(w.__longest, e.duration);
    }
  }).observe({ type: "longtask", buffered: true });
  let focused = "big";
  new MutationObserver(() => {
    const now = document.querySelector('[data-card-id][aria-selected="true"]')?.getAttribute("data-card-id");
    if (!now || now === focused) return;
    focused = now;
    w.__moves.push({ at: performance.timeOrigin + performance.now(), inNow: document.querySelectorAll(progress).length + (document.querySelector(".rich-text-long")?.shadowRoot?.querySelectorAll(progress).length ?? 0),
    });
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ["aria-selected"] });
}

// The largest JavaScript heap seen, asked for between the page's tasks until `stop` is called.
function sampleHeap(cdp: CDPSession): { stop(): Promise<number> } {
  let peak = 0;
  let running = true;
  const loop = (async () => {
    while (running) {
      const { usedSize } = await cdp.send("Runtime.getHeapUsage").catch(() => ({ usedSize: 0 }));
      peak = Math.max(peak, usedSize);
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  return {
    async stop() {
      running = false;
      await loop;
      return Math.round(peak / 1024 / 1024);
    },
  };
}

interface TraceEvent {
  name: string;
  ph: string;
  ts: number;
  dur?: number;
  tdur?: number;
  pid: number;
  tid: number;
  args?: { name?: string };
}

interface CpuProfile {
  nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number; columnNumber: number } }[];
  startTime: number;
  samples: number[];
  timeDeltas: number[];
}

// A trace of the renderer's main thread and a sampled JavaScript profile, from `start` to `stop`.
async function startProfile(cdp: CDPSession): Promise<{ stop(): Promise<string> }> {
  const events: TraceEvent[] = [];
  cdp.on("Tracing.dataCollected", ({ value }) => {
    for (const e of value) events.push(e as unknown as TraceEvent);
  });
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 500 });
  await cdp.send("Tracing.start", { categories: "toplevel,devtools.timeline,disabled-by-default-devtools.timeline,v8,blink", transferMode: "ReportEvents" });
  await cdp.send("Profiler.start");
  return {
    async stop() {
      const { profile } = (await cdp.send("Profiler.stop")) as unknown as { profile: CpuProfile };
      const complete = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
      await cdp.send("Tracing.end");
      await complete;
      return describeLongest(events, profile);
    },
  };
}

const PARTS = ["v8.compile", "v8.compileModule", "v8.evaluateModule", "FunctionCall", "EvaluateScript", "TimerFire", "RunMicrotasks", "ParseHTML", "UpdateLayoutTree", "Layout", "PrePaint", "Paint", "Layerize", "MajorGC", "MinorGC", "BlinkGC.AtomicPhase"];

// Self time by function over the profile's samples inside `task`.
function topFunctions(profile: CpuProfile, task: TraceEvent): string {
  const byId = new Map(profile.nodes.map((n) => [n.id, n.callFrame]));
  const self = new Map<string, number>();
  let t = profile.startTime;
  for (let i = 0; i < profile.samples.length; i++) {
    t += profile.timeDeltas[i] ?? 0;
    const next = t + (profile.timeDeltas[i + 1] ?? 0);
    if (t < task.ts || t > task.ts + (task.dur ?? 0)) continue;
    const f = byId.get(profile.samples[i]);
    const key = f ? `${f.functionName || "(anonymous)"} ${f.url.split("/").pop() ?? ""}:${f.lineNumber + 1}:${f.columnNumber + 1}` : "?";
    self.set(key, (self.get(key) ?? 0) + (next - t));
  }
  return [...self].sort((a, b) => b[1] - a[1]).slice(0, 12).map(([k, us]) => `${k} ${Math.round(us / 1000)}`).join("; ");
}

// Time spent in each kind of event of PARTS, an event nested in one of its own kind counted once.
function timeByPart(events: TraceEvent[]): Map<string, number> {
  const parts = new Map<string, number>();
  for (const name of PARTS) {
    let until = -1;
    for (const e of events) {
      if (e.name !== name || e.ts < until) continue;
      parts.set(name, (parts.get(name) ?? 0) + (e.dur ?? 0));
      until = e.ts + (e.dur ?? 0);
    }
  }
  return parts;
}

// The five longest tasks of the busiest renderer main thread: wall and thread time, the time of
// each kind of work inside (the outermost event of a kind counts), and the functions that the
// profile saw run most in the longest.
function describeLongest(events: TraceEvent[], profile: CpuProfile): string {
  const mains = new Set(events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  const busy = new Map<string, number>();
  for (const e of events) if (e.name === "RunTask" && e.ph === "X" && mains.has(`${e.pid}:${e.tid}`)) busy.set(`${e.pid}:${e.tid}`, (busy.get(`${e.pid}:${e.tid}`) ?? 0) + (e.dur ?? 0));
  const main = [...busy].sort((a, b) => b[1] - a[1])[0]?.[0];
  const onMain = events.filter((e) => e.ph === "X" && `${e.pid}:${e.tid}` === main).sort((a, b) => a.ts - b.ts);
  const tasks = onMain.filter((e) => e.name === "RunTask").sort((a, b) => (b.dur ?? 0) - (a.dur ?? 0)).slice(0, 5);
  const first = onMain[0]?.ts ?? 0;
  const out: string[] = [];
  for (const task of tasks) {
    const end = task.ts + (task.dur ?? 0);
    const inside = onMain.filter((e) => e.ts >= task.ts && e.ts + (e.dur ?? 0) <= end && e !== task);
    const parts = timeByPart(inside);
    const ms = (us: number) => Math.round(us / 1000);
    const shares = [...parts].filter(([, us]) => us >= 5000).map(([name, us]) => `${name} ${ms(us)}`).join(", ");
    out.push(`task at ${ms(task.ts - first)} ms, ${ms(task.dur ?? 0)} ms (thread ${ms(task.tdur ?? 0)} ms): ${shares}`);
    out.push(`  its functions (self ms): ${topFunctions(profile, task)}`);
  }
  // The whole span, from the click until settled.
  const spanTasks = onMain.filter((e) => e.name === "RunTask");
  const start = spanTasks[0]?.ts ?? 0;
  const last = spanTasks.at(-1);
  const whole: TraceEvent = { name: "RunTask", ph: "X", ts: start, dur: last ? last.ts + (last.dur ?? 0) - start : 0, pid: 0, tid: 0 };
  const kinds = timeByPart(onMain);
  const busyMs = Math.round(spanTasks.reduce((n, e) => n + (e.dur ?? 0), 0) / 1000);
  out.push(`whole span: tasks ${busyMs} ms; ${[...kinds].filter(([, us]) => us >= 20000).map(([k, us]) => `${k} ${Math.round(us / 1000)}`).join(", ")}`);
  out.push(`  its functions (self ms): ${topFunctions(profile, whole)}`);
  return out.map((l) => `\n    ${l}`).join("");
}

interface Case {
  // Elements that count what is in so far.
  progress: string;
  // True in the page once the start of the content shows, and once all of it is in. Cheap, as they
  // are asked for often while the content loads.
  shown: (arg: string) => boolean;
  done: (arg: string) => boolean;
  arg: string;
}

interface Running {
  closed: boolean;
  close?: () => Promise<void>;
}

async function run(label: string, detail: Record<string, unknown>, c: Case, signal: Running): Promise<string> {
  const session = await servePage("brellwyn-bench-long-", { width: 1280, height: 800 });
  const closing = () => {
    signal.closed = true;
    return session.close();
  };
  signal.close = closing;
  try {
    const page = await session.context.newPage();
    await page.addInitScript(installStandIn, { kernelRecord: RECORD, kernelDelayMs: 0, ready: true, cards: cards(detail) });
    await page.goto(session.server.origin + "/");
    await page.locator('[data-card-id="next"]').waitFor();
    // Past the first load and poll: what counts is the card's own cost.
    await page.waitForTimeout(1500);
    const cdp = await session.context.newCDPSession(page);
    const heap = sampleHeap(cdp);
    await page.evaluate(watchPage, c.progress);
    const profile = PROFILE ? await startProfile(cdp) : null;
    const t0 = Date.now();
    await page.locator('[data-card-id="big"] .card-row-summary').click();
    // While the content loads, j and k in turn, each a while after the last one was taken. A press
    // is timed from the moment it is sent, so the wait behind a busy page counts.
    let loading = true;
    const sentAt: number[] = [];
    const pressing = (async () => {
      // A case given up closes its browser: the presses end with it.
      while (loading && !signal.closed) {
        await new Promise((r) => setTimeout(r, 300));
        if (!loading || signal.closed) break;
        sentAt.push(Date.now());
        await page.keyboard.press(sentAt.length % 2 === 1 ? "j" : "k").catch(() => undefined);
      }
    })();
    await page.waitForFunction(c.shown, c.arg, { timeout: CASE_MS, polling: 100 });
    const shownMs = Date.now() - t0;
    await page.waitForFunction(c.done, c.arg, { timeout: CASE_MS, polling: 100 });
    const doneMs = Date.now() - t0;
    loading = false;
    await pressing;
    await page.waitForTimeout(1500);
    const w = await page.evaluate(() => {
      const { __longest, __tasks, __over200, __moves } = window as unknown as Watch;
      return { __longest, __tasks, __over200, __moves };
    });
    const inAtEnd = await page.locator(c.progress).count();
    const profiled = profile ? await profile.stop() : "";
    const heapPeak = await heap.stop();
    const rss = await rendererPeakMiB(session.profile);
    // The n-th move answers the n-th press.
    const latencies = w.__moves.map((m, i) => m.at - (sentAt[i] ?? m.at));
    const during = w.__moves.filter((m) => m.inNow < inAtEnd);
    const slowest = Math.round(Math.max(0, ...latencies));
    return (
      `${label}: longest task ${Math.round(w.__longest)} ms (${w.__tasks} long tasks, ${w.__over200} over 200 ms), ` +
      `shown after ${shownMs} ms, all in after ${doneMs} ms, j/k: ${w.__moves.length} of ${sentAt.length} presses moved the focus ` +
      `(${during.length} before all was in), slowest ${slowest} ms, ` +
      `renderer peak ${rss} MiB, JS heap peak ${heapPeak} MiB${profiled}`
    );
  } finally {
    if (!signal.closed) await closing();
  }
}

// One case, given up after CASE_MS.
async function measure(label: string, detail: Record<string, unknown>, c: Case): Promise<string> {
  if (!label.includes(ONLY)) return `${label}: left out`;
  const signal: Running = { closed: false };
  let timer: ReturnType<typeof setTimeout> | undefined;
  const capped = new Promise<string>((resolve) => {
    timer = setTimeout(() => resolve(`${label}: not settled after ${CASE_MS / 1000} s`), CASE_MS);
  });
  const measured = run(label, detail, c, signal).catch((err: unknown) => `${label}: failed: ${String(err).split("\n")[0]}`);
  const row = await Promise.race([measured, capped]);
  clearTimeout(timer);
  if (!signal.closed) {
    // The case still runs: its browser goes, and with it the case.
    await signal.close?.().catch(() => undefined);
    await measured;
  }
  return row;
}

// The editor's top-level blocks are the children of its first block group, and a body past what the
// editor holds is drawn read-only in pieces instead: the first and the last are found without a
// walk over the document.
const editor = (first: string, last: string): Case => ({
  progress: ".bn-editor .bn-block-outer, .rich-text-piece",
  shown: (text) =>
    [document.querySelector(".bn-editor .bn-block-group")?.firstElementChild, document.querySelector(".rich-text-long")?.shadowRoot?.firstElementChild?.firstElementChild].some(
      (el) => el?.textContent?.includes(text.split("\n")[0]) ?? false,
    ),
  done: (text) =>
    (document.querySelector(".rich-text-long")?.shadowRoot?.lastElementChild?.lastElementChild ?? document.querySelector(".bn-editor .bn-block-group")?.lastElementChild)?.textContent?.includes(text.split("\n")[1]) ?? false,
  arg: `${first}\n${last}`,
});

it("an e-mail body of many paragraphs, and one of 1 MB and of 10 MB", async () => {
  const rows: string[] = [];
  for (const n of [1000, 2500, 5000, 10000, 30000]) {
    const body = paragraphs(n);
    rows.push(await measure(`${n} paragraphs (${Math.round(body.length / 1024)} KiB)`, { type: "email_draft", to: "a@b", subject: "s", body_html: body }, editor("Paragraph 0:", `Paragraph ${n - 1}:`)));
    console.log(rows.at(-1));
  }
  // Mail often comes wrapped whole in one element.
  const wrapped = `<div dir="ltr">${paragraphs(10000)}</div>`;
  rows.push(await measure("10000 paragraphs in one element", { type: "email_draft", to: "a@b", subject: "s", body_html: wrapped }, editor("Paragraph 0:", "Paragraph 9999:")));
  for (const mb of [1, 10])
    rows.push(await measure(`one ${mb} MB paragraph`, { type: "email_draft", to: "a@b", subject: "s", body_html: oneParagraph(mb * 1024 * 1024) }, editor("word word", "word word")));
  console.log(rows.join("\n"));
}, 3_600_000);

it("a JSON diff of two long lists differing at both ends", async () => {
  const rows: string[] = [];
  const lines = ".json-diff .json-diff-line, .json-diff .jsondiffpatch-delta";
  for (const n of [3000, 10000, 30000, 100000]) {
    const detail = listCard(n);
    rows.push(
      await measure(`${n} items (${Math.round(JSON.stringify(detail).length / 1024)} KiB)`, detail, {
        progress: lines,
        shown: (selector) => document.querySelector(selector) !== null,
        done: (selector) => document.querySelector(selector) !== null,
        arg: lines,
      }),
    );
    console.log(rows.at(-1));
  }
  console.log(rows.join("\n"));
}, 3_600_000);
