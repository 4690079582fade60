// The accessibility engine (axe-core, WCAG 2.1 A and AA and best practices) over every surface and
// state of the page, at two window sizes and in both themes. A finding fails the test unless the
// allow-list below names it: colours that the page's design names exactly, and findings inside
// parts of the page that are being mended elsewhere (temporary: empty those entries once mended).
import { afterAll, describe, expect, it } from "vitest";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { deck } from "./deck";
import { testPages } from "./session";
import { DEMO_RECORD } from "./standIn";

const UI_DIR = fileURLToPath(new URL("..", import.meta.url));
const TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"];
const SIZES = [
  { width: 1280, height: 800 },
  { width: 720, height: 600 },
];
const THEMES = ["light", "dark"] as const;

const failed = (id: string, provider: string, label: string) => ({ id, provider, account_label: label, status: "error", error: null });
// Every source failed, and the models too: every row of the status panel has its Retry.
const ALL_FAILED = {
  ready: false,
  sources: [failed("s1", "google-gmail", "ana@northstar.example"), failed("s3", "files", "/home/ana/Documents")],
  local_model: { downloading: false, phase: "error" },
  embedding_model: { installed: false, phase: "error", error: "checksum mismatch" },
};

interface Allowed {
  rule: string;
  // Matched, case-blind, against the node's selector, its HTML and its ancestors' classes.
  node: RegExp;
  why: string;
}

// Colours that the design names exactly, kept as they are; and, TEMPORARY, findings inside the
// morning list and the open cards' editors, which are being mended on other branches (empty
// `elsewhere` once they are merged: what remains then is a finding of ours).
const ALLOWED = JSON.parse(await readFile(join(UI_DIR, "e2e", "a11y-allowed.json"), "utf8")) as Record<"named" | "elsewhere", { rule: string; node: string; why: string }[]>;
const toAllowed = (list: { rule: string; node: string; why: string }[]): Allowed[] => list.map((a) => ({ ...a, node: new RegExp(a.node, "i") }));
const NAMED_COLOURS = toAllowed(ALLOWED.named);
const ELSEWHERE = toAllowed(ALLOWED.elsewhere);

interface Finding {
  rule: string;
  impact: string;
  target: string;
  html: string;
  // The classes of the node's ancestors, nearest first: where in the page it lies.
  within: string;
}

const AXE = await readFile(join(UI_DIR, "node_modules", "axe-core", "axe.min.js"), "utf8");

// Run through the browser's own protocol, so the page's content policy does not refuse it.
async function audit(page: Page): Promise<Finding[]> {
  await page.evaluate(`${AXE}\n;0`);
  return page.evaluate(async (tags) => {
    const axe = (window as unknown as { axe: { run: (ctx: Document, opts: unknown) => Promise<{ violations: { id: string; impact: string; nodes: { target: string[]; html: string }[] }[] }> } }).axe;
    const result = await axe.run(document, { runOnly: { type: "tag", values: tags }, resultTypes: ["violations"] });
    const within = (target: string) => {
      const classes: string[] = [];
      for (let el = document.querySelector(target)?.parentElement ?? null; el; el = el.parentElement) {
        const c = el.getAttribute("class");
        if (c) classes.push(c);
      }
      return classes.join(" ");
    };
    return result.violations.flatMap((v) =>
      v.nodes.map((n) => ({ rule: v.id, impact: v.impact, target: n.target.join(" "), html: n.html.slice(0, 200), within: within(n.target.join(" ")) })),
    );
  }, TAGS);
}

const allowedBy = (f: Finding, list: Allowed[]) =>
  list.find((a) => a.rule === f.rule && (a.node.test(f.target) || a.node.test(f.html) || a.node.test(f.within)));

const frames = (page: Page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Every finding of every run, for the summary at the end.
const all: { state: string; finding: Finding }[] = [];

// One state at both sizes and in both themes; the state is made once and must survive the
// resizing and the theme (a toast is made again by `again`).
async function sweep(page: Page, state: string, again?: () => Promise<void>): Promise<Finding[]> {
  const mine: Finding[] = [];
  for (const theme of THEMES) {
    await page.emulateMedia({ colorScheme: theme });
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      if (again) await again();
      await frames(page);
      for (const f of await audit(page)) {
        all.push({ state: `${state} ${size.width}x${size.height} ${theme}`, finding: f });
        if (!allowedBy(f, NAMED_COLOURS) && !allowedBy(f, ELSEWHERE)) mine.push(f);
      }
    }
  }
  await page.emulateMedia({ colorScheme: "light" });
  return mine;
}

const brief = (fs: Finding[]) => [...new Set(fs.map((f) => `${f.rule}: ${f.target} ${f.html}`))];

// BRELLWYN_A11Y_MEASURE=1 only counts (for an older build's figures), and fails on nothing.
const MEASURE = process.env.BRELLWYN_A11Y_MEASURE === "1";
function expectNone(found: Finding[]): void {
  if (!MEASURE) expect(brief(found)).toEqual([]);
}

const { desktop, browserTab } = testPages("brellwyn-a11y-", SIZES[0]);

afterAll(() => {
  // The counts by rule, every finding included (allowed ones too), for the report.
  const byRule = new Map<string, { runs: number; nodes: Set<string>; allowed: string }>();
  for (const { finding } of all) {
    const entry = byRule.get(finding.rule) ?? { runs: 0, nodes: new Set<string>(), allowed: "" };
    entry.runs++;
    entry.nodes.add(finding.target);
    const why = allowedBy(finding, NAMED_COLOURS)?.why ?? allowedBy(finding, ELSEWHERE)?.why;
    if (why && !entry.allowed.includes(why)) entry.allowed += `${entry.allowed ? "; " : ""}${why}`;
    byRule.set(finding.rule, entry);
  }
  const lines = [...byRule].map(([rule, e]) => `${rule}: ${e.runs} node findings, ${e.nodes.size} distinct nodes${e.allowed ? ` (allowed: ${e.allowed})` : ""}`);
  console.log(`axe-core findings by rule over every state:\n${lines.join("\n") || "none"}`);
  const nodes = new Map<string, Set<string>>();
  for (const { state, finding } of all) {
    const key = `${finding.rule} ${allowedBy(finding, NAMED_COLOURS) ? "[named colour]" : allowedBy(finding, ELSEWHERE) ? "[elsewhere]" : "[ours]"} ${finding.target} ${finding.html.slice(0, 90)}`;
    const states = nodes.get(key) ?? new Set<string>();
    states.add(state.replace(/ \d+x\d+ (light|dark)$/, ""));
    nodes.set(key, states);
  }
  console.log(`nodes:\n${[...nodes].map(([k, st]) => `${k}  <- ${[...st].join(", ")}`).join("\n")}`);
});

const setStandIn = (p: Page, change: string) => p.evaluate(`(() => { const s = window.__standIn; ${change} })()`);

describe("no accessibility finding of ours", () => {
  it("setup window: progress, then an error with Retry", async () => {
    const p = await desktop({ ready: false });
    await setStandIn(p, `s.bootstrap = { phase: "downloading_core", bytes_downloaded: 1048576, bytes_total: 4194304, error: null, attempt: [1, 3] };`);
    await p.locator(".bootstrap-track").waitFor();
    const found = await sweep(p, "setup progress");
    await setStandIn(p, `s.bootstrap = { phase: "error", bytes_downloaded: 0, bytes_total: null, error: { kind: "network", message: "connection refused" }, attempt: null };`);
    await p.getByRole("button", { name: "Retry" }).waitFor();
    found.push(...(await sweep(p, "setup error")));
    expectNone(found);
  }, 120000);

  it("wizard: the choices, the download, the key form and the subscription, and the closing step", async () => {
    const p = await desktop({ kernelRecord: { ...DEMO_RECORD, completed: false, demo_mode: false, demo_deck: null } });
    await p.getByText("Pick the brain").waitFor();
    const found = await sweep(p, "wizard");
    await p.getByRole("radio", { name: /Use the local model/ }).click();
    await p.getByRole("button", { name: "Start download" }).click();
    await p.getByRole("progressbar").waitFor();
    found.push(...(await sweep(p, "wizard download")));
    await p.getByRole("radio", { name: /Use my cloud model/ }).click();
    await p.locator(".key-form").waitFor();
    found.push(...(await sweep(p, "wizard key form")));
    await p.getByRole("radio", { name: /Skip — decide later/ }).click();
    await p.getByRole("button", { name: "Continue" }).click();
    await p.getByText("You are set").waitFor();
    found.push(...(await sweep(p, "wizard done")));
    expectNone(found);
  }, 180000);

  it("hand-off, settings and the status centre in the desktop window", async () => {
    const p = await desktop({ kernelRecord: { ...DEMO_RECORD, demo_mode: false, demo_deck: null }, setupStatus: ALL_FAILED });
    await p.getByRole("button", { name: "Reopen chat in browser" }).waitFor();
    await p.getByText("Couldn’t open the browser:", { exact: false }).waitFor();
    const found = await sweep(p, "hand-off");
    await p.getByRole("button", { name: "Setup status: Setup needs attention" }).click();
    await p.getByRole("region", { name: "Setup status" }).waitFor();
    found.push(...(await sweep(p, "desktop status centre")));
    await p.keyboard.press("Escape");
    await p.getByRole("button", { name: "Settings" }).click();
    await p.getByRole("button", { name: "+ Add a provider" }).click();
    await p.locator(".key-form").waitFor();
    found.push(...(await sweep(p, "desktop settings with the key form")));
    expectNone(found);
  }, 180000);

  it("morning list and each open card", async () => {
    const p = await desktop({ cards: deck, setupStatus: ALL_FAILED });
    await p.getByRole("grid", { name: "Cards" }).waitFor();
    const found = await sweep(p, "morning list");
    for (const card of deck.filter((c) => typeof c.id === "string").slice(0, 6)) {
      const row = p.locator(`[data-card-id="${String(card.id)}"]`);
      if ((await row.count()) === 0) continue;
      await row.first().click();
      await frames(p);
      found.push(...(await sweep(p, `morning open ${String(card.id)}`)));
      await row.first().click();
    }
    // A toast of the list, the status panel and an open card at once.
    await p.locator(`[data-card-id="email-1"]`).click();
    await p.getByRole("button", { name: "Setup status: Setup needs attention" }).click();
    found.push(...(await sweep(p, "morning open card and status panel")));
    expectNone(found);
  }, 300000);

  it("browser chat: a stream, the inline card and form, the toast, the status centre and settings", async () => {
    const p = await browserTab({ STREAM_GAP_MS: "300" });
    await p.getByRole("button", { name: "+ New chat" }).waitFor();
    const conversations = p.getByRole("navigation", { name: "Conversations" });
    await conversations.locator(".chat-item", { hasText: "Pallet shipment" }).click();
    await p.getByPlaceholder("ask anything…").fill("a question");
    await p.getByPlaceholder("ask anything…").press("Enter");
    await p.locator(".chat-streaming").waitFor();
    // Once, mid-stream: the stream does not last for every size and theme.
    const found: Finding[] = [];
    for (const f of await audit(p)) {
      all.push({ state: "chat streaming", finding: f });
      if (!allowedBy(f, NAMED_COLOURS) && !allowedBy(f, ELSEWHERE)) found.push(f);
    }
    await p.locator(".chat-streaming").waitFor({ state: "detached", timeout: 30000 });
    found.push(...(await sweep(p, "chat with an inline card preview")));
    await conversations.locator(".chat-item", { hasText: "Acme credit limit" }).click();
    await p.getByRole("button", { name: "Approve" }).waitFor();
    found.push(...(await sweep(p, "chat approval card")));
    await conversations.locator(".chat-item", { hasText: "Reorder fasteners" }).click();
    const form = p.locator("form.chat-form");
    await form.getByRole("button", { name: "Submit" }).click();
    await form.getByText("Required").first().waitFor();
    found.push(...(await sweep(p, "chat form with errors")));
    found.push(
      ...(await sweep(p, "chat undo toast", async () => {
        await p.locator(".chat-messages").focus();
        await p.keyboard.press("Control+z");
        await p.locator(".chat-toast").waitFor();
      })),
    );
    await p.getByRole("button", { name: /^Setup status: / }).click();
    await p.getByRole("button", { name: "Connect a source" }).click();
    await p.getByText("Coming soon").first().waitFor();
    found.push(...(await sweep(p, "browser status centre")));
    await p.getByRole("button", { name: "Settings", exact: true }).click();
    await p.getByRole("button", { name: "← Back to chat" }).waitFor();
    await p.getByText("Quality gates").waitFor();
    found.push(...(await sweep(p, "browser settings")));
    expectNone(found);
  }, 300000);
});
