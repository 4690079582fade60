import { beforeAll, describe, expect, it } from "vitest";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { deck } from "./deck";
import { SHOTS, testPages } from "./session";
import { DEMO_RECORD, type Scenario } from "./standIn";

// The status pill sits fixed over the window's bottom-right corner. Every surface, at every
// window size it supports, must leave it room: the centre of each of its controls is hit-tested,
// at the top of every scrolling box and scrolled to its end.

const SIZES = [
  { width: 720, height: 800 },
  { width: 1100, height: 800 },
  { width: 1280, height: 800 },
  { width: 720, height: 600 },
];

const PLAIN_RECORD = { ...DEMO_RECORD, demo_mode: false, demo_deck: null };
const NEW_RECORD = { ...DEMO_RECORD, completed: false, completed_at: null, current_step: "welcome", demo_mode: false, demo_deck: null };

const failed = (id: string, provider: string, label: string) => ({ id, provider, account_label: label, status: "error", error: null });
// Every source failed, and the models too.
export const ALL_FAILED = {
  ready: false,
  sources: [
    failed("s1", "google-gmail", "ana@northstar.example"),
    failed("s2", "google-calendar", "ana@northstar.example"),
    failed("s3", "files", "/home/ana/Documents/a folder with a rather long name to cut"),
  ],
  local_model: { downloading: false, phase: "error" },
  embedding_model: { installed: false, phase: "error", error: "checksum mismatch" },
};

interface HitReport {
  checked: number;
  covered: string[];
  toast: string | null;
}

// In the page: each control whose centre shows in the window and in every scrolling box around
// it, and whether the status centre lies on that centre. The toast must show whole and clear of
// the pill.
function hitTest(): HitReport {
  const CONTROLS =
    'button, a[href], input, select, textarea, summary, [tabindex]:not([tabindex="-1"]), [role="button"], [contenteditable="true"], .chat-toast';
  const centre = document.querySelector(".status-center");
  // The open panel lies over the page by the user's choice; the pill is there all the time.
  const pill = centre?.querySelector(".status-pill") ?? null;
  const name = (el: Element) =>
    `${el.tagName.toLowerCase()}${el.getAttribute("aria-label") ? `[${el.getAttribute("aria-label")}]` : ""} "${(el.textContent ?? "").trim().slice(0, 30)}"`;
  const shown = (el: Element, x: number, y: number) => {
    for (let box = el.parentElement; box; box = box.parentElement) {
      const style = getComputedStyle(box);
      if (!/(auto|scroll|hidden)/.test(style.overflowX + style.overflowY)) continue;
      const r = box.getBoundingClientRect();
      if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return false;
    }
    return true;
  };
  const toastBox = document.querySelector(".chat-toast");
  let checked = 0;
  const covered: string[] = [];
  for (const el of Array.from(document.querySelectorAll(CONTROLS))) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight || !shown(el, x, y)) continue;
    checked++;
    const top = document.elementFromPoint(x, y);
    const inCentre = centre?.contains(el) ?? false;
    // Outside the status centre, the pill may not be on the control; inside, the control is on top.
    // The undo toast lies on no control either.
    const toastOver = top !== null && toastBox !== null && toastBox.contains(top) && !toastBox.contains(el);
    if (toastOver || (inCentre ? !(top && el.contains(top)) : top !== null && pill?.contains(top) === true)) {
      covered.push(`${name(el)} at ${Math.round(x)},${Math.round(y)} under ${top ? name(top) : "nothing"}`);
    }
  }
  let toast: string | null = null;
  const t = document.querySelector(".chat-toast");
  if (t) {
    const r = t.getBoundingClientRect();
    const p = pill?.getBoundingClientRect();
    const whole = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
    const clear = !p || r.bottom <= p.top || r.top >= p.bottom || r.right <= p.left || r.left >= p.right;
    toast = whole && clear ? "whole" : `toast ${JSON.stringify(r)} pill ${JSON.stringify(p)}`;
  }
  return { checked, covered, toast };
}

function scrollAll(toEnd: boolean): void {
  for (const el of Array.from(document.querySelectorAll("*"))) {
    if (el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1) {
      el.scrollTop = toEnd ? el.scrollHeight : 0;
      el.scrollLeft = 0;
    }
  }
}

const frames = (page: Page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

const THEMES = ["light", "dark"] as const;

// The surface at each size and in each theme (as the system asks for it), at the top and
// scrolled to the end: checked controls and covered ones. A picture of each at the top.
async function sweep(page: Page, surface: string, { needPill = true, needControls = true } = {}): Promise<string[]> {
  const table: string[] = [];
  const covered: string[] = [];
  for (const theme of THEMES) {
    await page.emulateMedia({ colorScheme: theme });
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      for (const end of [false, true]) {
        await page.evaluate(scrollAll, end);
        await frames(page);
        const report = await page.evaluate(hitTest);
        const where = `${surface} ${size.width}x${size.height} ${theme}${end ? " end" : ""}`;
        table.push(`${where}: ${report.checked} checked, ${report.covered.length} covered${report.toast ? `, toast ${report.toast}` : ""}`);
        covered.push(...report.covered.map((c) => `${where}: ${c}`));
        if (report.toast !== null && report.toast !== "whole") covered.push(`${where}: ${report.toast}`);
        if (needControls) expect(report.checked).toBeGreaterThan(0);
        if (!end) await page.screenshot({ path: join(SHOTS, `layout-${surface.replace(/[^a-z0-9]+/gi, "-")}-${size.width}x${size.height}-${theme}.png`) });
      }
    }
  }
  await page.emulateMedia({ colorScheme: "light" });
  if (needPill) expect(await page.locator(".status-pill").count()).toBe(1);
  console.log(table.join("\n"));
  return covered;
}

const { desktop, browserTab } = testPages("brellwyn-layout-", SIZES[0]);

beforeAll(async () => {
  await mkdir(SHOTS, { recursive: true });
});

const pill = (p: Page) => p.locator(".status-pill");

describe("no control under the status pill", () => {
  it.each<[string, Partial<Scenario>]>([
    ["morning, 10 cards", { cards: deck }],
    ["morning, 30 cards", { cardCount: 30 }],
    ["morning, no cards", { cards: [] }],
    ["morning, 1 card", { cardCount: 1 }],
    ["morning, 10,000 cards", { cardCount: 10000 }],
  ])("%s", async (surface, scenario) => {
    const p = await desktop(scenario);
    await p.getByRole("grid", { name: "Cards" }).waitFor();
    await pill(p).waitFor();
    expect(await sweep(p, surface)).toEqual([]);
  });

  it("morning with an e-mail draft open, and with every source failed and the panel open", async () => {
    const p = await desktop({ cards: deck, setupStatus: ALL_FAILED });
    await p.locator('[data-card-id="email-1"]').click();
    await p.getByRole("region", { name: "Draft" }).locator(".bn-editor").waitFor();
    expect(await sweep(p, "morning, draft open")).toEqual([]);
    await p.getByRole("button", { name: "Setup status: Setup needs attention" }).click();
    await p.getByRole("region", { name: "Setup status" }).waitFor();
    expect(await sweep(p, "morning, status panel open")).toEqual([]);
  });

  it.each<[string, Partial<Scenario>, string]>([
    ["desktop settings", {}, "settings"],
    ["desktop hand-off", { kernelRecord: PLAIN_RECORD }, "Reopen chat in browser"],
    ["wizard", { kernelRecord: NEW_RECORD }, "wizard"],
    ["setup window", { ready: false }, "setup"],
  ])("%s", async (surface, scenario, what) => {
    const p = await desktop(scenario);
    if (what === "settings") {
      await p.getByRole("grid", { name: "Cards" }).waitFor();
      await p.getByRole("button", { name: "Settings" }).click();
      await p.locator(".settings-shell").waitFor();
    } else if (what === "wizard") {
      await p.locator(".step-frame").waitFor();
    } else if (what === "setup") {
      await p.locator(".bootstrap-window").waitFor();
    } else {
      await p.getByRole("button", { name: what }).waitFor();
      await pill(p).waitFor();
    }
    expect(await sweep(p, surface, { needPill: what === "Reopen chat in browser", needControls: what !== "setup" })).toEqual([]);
  });

  it("browser chat with a conversation open and the undo toast", async () => {
    const p = await browserTab({ SETUP: "no_sources" });
    await p.getByRole("button", { name: "+ New chat" }).waitFor();
    await p.getByRole("navigation", { name: "Conversations" }).locator(".chat-item").first().click();
    await p.getByPlaceholder("ask anything…").fill("a question");
    await pill(p).waitFor();
    expect(await sweep(p, "chat")).toEqual([]);
    // The toast lasts 2.5 s: long enough for one size.
    for (const size of SIZES) {
      await p.setViewportSize(size);
      await p.locator(".chat-messages").click({ position: { x: 5, y: 5 } });
      await p.keyboard.press("Control+z");
      await p.locator(".chat-toast").waitFor();
      const report = await p.evaluate(hitTest);
      expect([size, report.toast, report.covered]).toEqual([size, "whole", []]);
      await p.locator(".chat-toast").waitFor({ state: "detached" });
    }
  });

  it("browser status centre with every source failed, and the connect panel open", async () => {
    const p = await browserTab({}, { seedDemo: false });
    await p.route("**/ipc/setup/status", (route) => route.fulfill({ json: ALL_FAILED }));
    await p.getByRole("button", { name: "Setup status: Setup needs attention" }).click();
    await p.getByRole("button", { name: "Connect a source" }).click();
    await p.getByText("Coming soon").first().waitFor();
    expect(await sweep(p, "status centre")).toEqual([]);
    await p.getByRole("button", { name: "Settings", exact: true }).click();
    await p.getByRole("button", { name: "← Back to chat" }).waitFor();
    expect(await sweep(p, "browser settings", { needPill: false })).toEqual([]);
  });
});

// Words of the open card's narrow columns break only between them: an identifier that fits the
// column's width is drawn on one line.
describe("texts of the open card kept whole", () => {
  it.each(SIZES)("at $width x $height", async (size) => {
    const p = await desktop({ cards: deck });
    await p.setViewportSize(size);
    await p.locator('[data-card-id="email-1"]').click();
    const decision = p.getByRole("region", { name: "Decision" });
    await decision.locator(".citation").first().waitFor();
    await frames(p);
    const lines = await decision.evaluate((region) =>
      Array.from(region.querySelectorAll(".citation")).map((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const tops = new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top)));
        return `${el.textContent}: ${tops.size} line(s)`;
      }),
    );
    expect(lines).toEqual(["mail:8812: 1 line(s)", "crm:ana: 1 line(s)"]);
  });
});
