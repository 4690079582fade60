// Huge card content in Chromium: an e-mail draft of many paragraphs (and one 10 MB paragraph) and a
// JSON diff of two long lists that differ at both ends. For each size: the longest main-thread
// task from the click that opens the card until it has settled, and the renderer's peak memory.
// Each case runs in a browser of its own, so the peak is the case's own. Run with `npm run bench`;
// BRELLWYN_UI_DIST names another build to compare with.
import { it } from "vitest";
import { readdir, readFile } from "node:fs/promises";
import type { Page } from "playwright-core";
import { servePage } from "../e2e/session";
import { installStandIn } from "../e2e/standIn";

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

const card = (detail: Record<string, unknown>) => ({
  id: "big",
  action_class: "IRREVERSIBLE",
  created_at: new Date().toISOString(),
  status: "pending",
  summary: "A huge card",
  detail,
  grounding: receipt,
});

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

function watchTasks(): void {
  const w = window as unknown as { __longest: number; __tasks: number };
  w.__longest = 0;
  w.__tasks = 0;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      w.__tasks++;
      w.__longest = Math.max(w.__longest, e.duration);
    }
  }).observe({ type: "longtask", buffered: true });
}

async function measure(label: string, detail: Record<string, unknown>, shown: (page: Page) => Promise<unknown>): Promise<string> {
  const session = await servePage("brellwyn-bench-long-", { width: 1280, height: 800 });
  try {
    const page = await session.context.newPage();
    await page.addInitScript(installStandIn, { kernelRecord: RECORD, kernelDelayMs: 0, ready: true, cards: [card(detail)] });
    await page.goto(session.server.origin + "/");
    await page.locator('[data-card-id="big"]').waitFor();
    // Past the first load and poll: what counts is the card's own cost.
    await page.waitForTimeout(1500);
    await page.evaluate(watchTasks);
    const t0 = Date.now();
    await page.locator('[data-card-id="big"] .card-row-summary').click();
    await shown(page);
    const shownMs = Date.now() - t0;
    // Keys still answer: j on a one-card list keeps the focus and costs a task.
    await page.keyboard.press("j");
    await page.waitForTimeout(1500);
    const longest = await page.evaluate(() => Math.round((window as unknown as { __longest: number }).__longest));
    const peak = await rendererPeakMiB(session.profile);
    return `${label}: longest task ${longest} ms, shown after ${shownMs} ms, renderer peak ${peak} MiB`;
  } finally {
    await session.close();
  }
}

const editorShows = (text: string) => (page: Page) =>
  page.locator(".bn-editor").getByText(text, { exact: false }).first().waitFor({ timeout: 280_000 });

it("an e-mail body of many paragraphs, and one of 10 MB", async () => {
  const rows: string[] = [];
  for (const n of [1000, 2500, 5000, 10000, 30000]) {
    rows.push(await measure(`${n} paragraphs (${Math.round(paragraphs(n).length / 1024)} KiB)`, { type: "email_draft", to: "a@b", subject: "s", body_html: paragraphs(n) }, editorShows("Paragraph 0:")));
    console.log(rows.at(-1));
  }
  rows.push(await measure("one 10 MB paragraph", { type: "email_draft", to: "a@b", subject: "s", body_html: oneParagraph(10 * 1024 * 1024) }, editorShows("word word")));
  console.log(rows.join("\n"));
}, 1_800_000);

it("a JSON diff of two long lists differing at both ends", async () => {
  const rows: string[] = [];
  for (const n of [3000, 10000, 30000, 100000]) {
    const detail = listCard(n);
    rows.push(
      await measure(`${n} items (${Math.round(JSON.stringify(detail).length / 1024)} KiB)`, detail, (page) =>
        page.locator(".json-diff .json-diff-line, .json-diff .jsondiffpatch-delta").first().waitFor({ timeout: 280_000 }),
      ),
    );
    console.log(rows.at(-1));
  }
  console.log(rows.join("\n"));
}, 1_800_000);
