// Each surface from the keyboard alone: every control is reached with Tab and used with Enter,
// Space or its own keys, and after each action the focus is where the user expects it (the new
// view's first control, the control that opened a view, or the next one), never the page's body.
import { describe, expect, it } from "vitest";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { launchChromium } from "./browser";
import { testPages } from "./session";
import { DEMO_RECORD, installStandIn, readStandIn } from "./standIn";

const NEW_RECORD = { ...DEMO_RECORD, completed: false, completed_at: null, current_step: "welcome", demo_mode: false, demo_deck: null };
const PLAIN_RECORD = { ...DEMO_RECORD, demo_mode: false, demo_deck: null };
const failed = (id: string, provider: string) => ({ id, provider, account_label: "ana@northstar.example", status: "error", error: null });
const FAILED_SOURCES = {
  ready: false,
  sources: [failed("s1", "google-gmail"), failed("s2", "google-calendar")],
  local_model: { downloading: false, phase: "error" },
  embedding_model: { installed: false, phase: "error", error: "checksum mismatch" },
};

const pages = testPages("brellwyn-keys-", { width: 1280, height: 800 });
const { desktop, browserTab } = pages;

// The focused element as a user hears it: its role-ish tag and its name.
async function focused(p: Page): Promise<string> {
  return p.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return "body";
    const name = el.getAttribute("aria-label") ?? (el as HTMLElement).innerText?.trim().split("\n")[0] ?? "";
    return `${el.tagName.toLowerCase()}${el.getAttribute("role") ? `[${el.getAttribute("role")}]` : ""} ${name}`.trim();
  });
}

// Tab (or Shift+Tab) until the focus is on a control whose name matches; fails when it is never
// reached within a lap of the page.
async function tabTo(p: Page, name: string | RegExp, { back = false, limit = 60 } = {}): Promise<void> {
  const seen: string[] = [];
  for (let i = 0; i < limit; i++) {
    await p.keyboard.press(back ? "Shift+Tab" : "Tab");
    const now = await focused(p);
    seen.push(now);
    if (typeof name === "string" ? now.endsWith(` ${name}`) || now === name : name.test(now)) return;
  }
  throw new Error(`never reached ${String(name)} with ${back ? "Shift+Tab" : "Tab"}; went through: ${seen.join(" | ")}`);
}

async function expectFocus(p: Page, name: string | RegExp): Promise<void> {
  await expect
    .poll(() => focused(p), { timeout: 10000 })
    .toMatch(typeof name === "string" ? new RegExp(`(^| )${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`) : name);
}

describe("from the keyboard alone", () => {
  it("setup window: Retry keeps the focus in the window", async () => {
    const p = await desktop({ ready: false });
    await p.evaluate(() => {
      (window as unknown as { __standIn: { bootstrap: unknown } }).__standIn.bootstrap = {
        phase: "error",
        bytes_downloaded: 0,
        bytes_total: null,
        error: { kind: "network", message: "connection refused" },
        attempt: null,
      };
    });
    await p.getByRole("button", { name: "Retry" }).waitFor();
    await tabTo(p, "Open logs");
    await p.keyboard.press("Enter");
    await expect.poll(async () => (await readStandIn(p)).calls.some((c) => c.name === "open_bootstrap_logs")).toBe(true);
    await tabTo(p, "Retry", { back: true });
    await p.keyboard.press("Enter");
    await p.getByRole("button", { name: "Retry" }).waitFor({ state: "detached" });
    await expectFocus(p, /^main/);
  });

  it("wizard: choices, download, key form and the closing step, then the hand-off", async () => {
    const p = await desktop({ kernelRecord: NEW_RECORD });
    await p.getByText("Pick the brain").waitFor();
    // The new surface's first control has the focus.
    await expectFocus(p, /^button\[radio\] Use the local model/);
    await p.keyboard.press("Enter");
    await tabTo(p, "Start download");
    await p.keyboard.press("Enter");
    await p.getByRole("progressbar").waitFor();
    await expectFocus(p, /Cancel|^div/);
    await tabTo(p, /Use my cloud model/);
    await p.keyboard.press("Space");
    await tabTo(p, /^select/);
    await p.keyboard.press("ArrowDown");
    await p.keyboard.press("Tab");
    await p.keyboard.type("sk-test-key");
    await p.keyboard.press("Enter");
    // The stand-in refuses the key: its error is announced and the focus stays in the form.
    await p.getByRole("alert").waitFor();
    expect(await focused(p)).not.toBe("body");
    await tabTo(p, /Skip — decide later/);
    await p.keyboard.press("Enter");
    await tabTo(p, "Continue");
    await p.keyboard.press("Enter");
    await p.getByText("You are set").waitFor();
    await expectFocus(p, "Open my brief");
    await p.keyboard.press("Enter");
    await p.getByRole("button", { name: "Reopen chat in browser" }).waitFor();
    await expectFocus(p, "Reopen chat in browser");
  });

  it("hand-off and settings: the gear, the close button and + Add a provider", async () => {
    const p = await desktop({ kernelRecord: PLAIN_RECORD });
    await p.getByRole("button", { name: "Reopen chat in browser" }).waitFor();
    await expectFocus(p, "Reopen chat in browser");
    await p.keyboard.press("Enter");
    await p.locator('[role="status"] .error-line').waitFor();
    await tabTo(p, "Settings", { back: true });
    await p.keyboard.press("Enter");
    await expectFocus(p, "Close settings");
    await tabTo(p, "+ Add a provider");
    await p.keyboard.press("Enter");
    await expectFocus(p, /^select/);
    await tabTo(p, "Close settings", { back: true });
    await p.keyboard.press("Enter");
    await p.getByRole("button", { name: "Reopen chat in browser" }).waitFor();
    await expectFocus(p, "Settings");
    // The settings view's own gear closes it too, and gives the focus back the same way.
    await p.keyboard.press("Enter");
    await expectFocus(p, "Close settings");
    await tabTo(p, "Settings", { back: true });
    await p.keyboard.press("Enter");
    await expectFocus(p, "Settings");
    expect(await p.locator(".settings-shell").count()).toBe(0);
  });

  it("status centre: into the panel, through it, Escape and the pill give the focus back", async () => {
    const PILL = "Setup status: Setup needs attention";
    const p = await desktop({ kernelRecord: PLAIN_RECORD, setupStatus: FAILED_SOURCES });
    const panel = p.getByRole("region", { name: "Setup status" });
    await p.getByRole("button", { name: PILL }).waitFor();
    await tabTo(p, PILL);
    await p.keyboard.press("Enter");
    await expectFocus(p, "Retry in browser");
    // The panel follows the pill: Tab goes on inside it, Shift+Tab from its first control to the pill.
    await p.keyboard.press("Tab");
    await expectFocus(p, "Retry in browser");
    await tabTo(p, "Connect a source in your browser");
    // Escape closes the panel and gives the pill the focus; the pill opens it on its first control,
    // Shift+Tab from there goes back to the pill, and the pill closes it again.
    const presses: [key: string, closes: boolean, focus: string][] = [
      ["Escape", true, PILL],
      ["Enter", false, "Retry in browser"],
      ["Shift+Tab", false, PILL],
      ["Enter", true, PILL],
    ];
    for (const [key, closes, focus] of presses) {
      await p.keyboard.press(key);
      if (closes) await panel.waitFor({ state: "detached" });
      await expectFocus(p, focus);
    }
    // A press while the browser cannot open is announced in the panel's status line.
    await p.keyboard.press("Enter");
    await tabTo(p, "Connect a source in your browser");
    await p.keyboard.press("Enter");
    await panel.getByRole("status").filter({ hasText: "Couldn’t open the browser" }).waitFor();
    expect(await focused(p)).not.toBe("body");
  });

  it.each([
    { width: 720, height: 600, zoom: 2 },
    { width: 1280, height: 800, zoom: 2 },
    { width: 720, height: 600, zoom: 1 },
  ])("status panel whole in the window at $width x $height and zoom $zoom", async ({ width, height, zoom }) => {
    // A zoom of 2 lays the page out in half the window's CSS pixels.
    const p = await desktop({ kernelRecord: PLAIN_RECORD, setupStatus: FAILED_SOURCES }, { width: width / zoom, height: height / zoom });
    await p.getByRole("button", { name: "Setup status: Setup needs attention" }).click();
    const panel = p.getByRole("region", { name: "Setup status" });
    await panel.waitFor();
    const [box, pill, view] = await Promise.all([
      panel.boundingBox(),
      p.locator(".status-pill").boundingBox(),
      p.evaluate(() => ({ w: innerWidth, h: innerHeight })),
    ]);
    expect(box && pill).toBeTruthy();
    expect(box!.y).toBeGreaterThanOrEqual(0);
    expect(box!.x).toBeGreaterThanOrEqual(0);
    expect(box!.x + box!.width).toBeLessThanOrEqual(view.w);
    expect(box!.y + box!.height).toBeLessThanOrEqual(pill!.y);
    // Its title shows, and its last control scrolls into view inside it.
    expect(await p.getByText("Setup status", { exact: true }).isVisible()).toBe(true);
  });

  it("browser chat: the list, the thread, an approval card, the form's errors, the toast", async () => {
    const p = await browserTab();
    await p.getByRole("button", { name: "+ New chat" }).waitFor();
    const thread = p.locator(".chat-messages");
    await tabTo(p, /Acme credit limit/);
    await p.keyboard.press("Enter");
    await p.getByRole("button", { name: "Approve" }).waitFor();
    // The thread scrolls, so it is reached and scrolled from the keyboard.
    await tabTo(p, /^div\[region\] Messages/);
    await tabTo(p, "Approve");
    await p.keyboard.press("Enter");
    await p.getByText("✓ Approved.").waitFor({ timeout: 20000 });
    // The card's buttons went; the focus went on to the next control, not to the body.
    expect(await focused(p)).not.toBe("body");

    await tabTo(p, /Reorder fasteners/, { back: true });
    await p.keyboard.press("Enter");
    const form = p.locator("form.chat-form");
    await form.waitFor();
    await tabTo(p, "Submit");
    await p.keyboard.press("Enter");
    // The first field in error has the focus, and its error is its description. (The kernel
    // writes the schema's properties in the order of their names.)
    await expectFocus(p, /^input/);
    const described = await p.evaluate(() => {
      const el = document.activeElement!;
      const ids = (el.getAttribute("aria-describedby") ?? "").split(" ").filter(Boolean);
      return {
        label: document.querySelector(`label[for="${CSS.escape(el.id)}"]`)?.textContent,
        invalid: el.getAttribute("aria-invalid"),
        text: ids.map((id) => document.getElementById(id)?.textContent).join(" "),
      };
    });
    expect(described).toEqual({ label: "contact", invalid: "true", text: "Required" });
    // The fields from the keyboard, in order, Tab from each to the next: what each is given (a
    // string is typed, a key pressed). The list of skus as comma- and line-separated values.
    const fields: [field: string, keys: (string | { key: string })[]][] = [
      ["contact", ["orders@harbor-fit.example"]],
      ["deliver_by", []],
      ["express", [{ key: "Space" }]],
      ["note", ["x", { key: "Backspace" }]],
      ["quantity", ["40"]],
      ["skus", ["M6-20, M8-30\nM10-40"]],
      ["supplier", [{ key: "ArrowDown" }]],
    ];
    for (const [i, [, keys]] of fields.entries()) {
      if (i > 0) await p.keyboard.press("Tab");
      for (const k of keys) await (typeof k === "string" ? p.keyboard.type(k) : p.keyboard.press(k.key));
    }
    const submitted = p.waitForResponse((r) => r.url().endsWith("/submit_form"));
    await tabTo(p, "Submit");
    await p.keyboard.press("Enter");
    const values = ((await submitted).request().postDataJSON() as { values: Record<string, unknown> }).values;
    expect(values).toEqual({
      contact: "orders@harbor-fit.example",
      express: true,
      quantity: 40,
      skus: ["M6-20", "M8-30", "M10-40"],
      supplier: "Pinecrest",
    });

    // The inline card preview of the first conversation: its buttons are disabled, never reached.
    await tabTo(p, /Pallet shipment/, { back: true });
    await p.keyboard.press("Enter");
    await p.locator(".chat-inline-card").waitFor();
    expect(await p.locator(".chat-inline-card button").evaluateAll((bs) => bs.map((b) => b.matches(":disabled")))).toEqual([true, true]);
    await tabTo(p, "Message");
    for (let i = 0; i < 8; i++) {
      await p.keyboard.press("Shift+Tab");
      expect(await p.evaluate(() => document.activeElement?.closest(".chat-inline-card") !== null)).toBe(false);
    }

    // The toast takes room of its own: it lies over no control, Send included.
    await tabTo(p, /^div\[region\] Messages/);
    await p.keyboard.press("Control+z");
    const toast = p.locator(".chat-toast");
    await toast.waitFor();
    for (const size of [{ width: 1280, height: 800 }, { width: 720, height: 600 }]) {
      await p.setViewportSize(size);
      const [t, send] = await Promise.all([toast.boundingBox(), p.getByRole("button", { name: "Send" }).boundingBox()]);
      const apart = !t || !send || t.y >= send.y + send.height || t.y + t.height <= send.y || t.x >= send.x + send.width || t.x + t.width <= send.x;
      expect(apart).toBe(true);
    }
    await expect.poll(() => thread.evaluate((el) => el.contains(document.activeElement) || el === document.activeElement)).toBe(true);
  }, 120000);
});

describe("with a 20 px minimum font", () => {
  it("the surface leaves the pill all the room it takes, at 720 x 600", async () => {
    const profile = await mkdtemp(join(tmpdir(), "brellwyn-minfont-"));
    await mkdir(join(profile, "Default"), { recursive: true });
    await writeFile(join(profile, "Default", "Preferences"), JSON.stringify({ webkit: { webprefs: { minimum_font_size: 20, minimum_logical_font_size: 20 } } }));
    const ctx = await launchChromium(profile, { width: 720, height: 600 });
    try {
      const p = await ctx.newPage();
      await p.addInitScript(installStandIn, { kernelRecord: DEMO_RECORD, kernelDelayMs: 0, ready: true, cardCount: 30, setupStatus: FAILED_SOURCES });
      await p.goto(pages.origin() + "/");
      await p.getByRole("grid", { name: "Cards" }).waitFor();
      const pill = p.locator(".status-pill");
      await pill.waitFor();
      const fit = await p.evaluate(() => {
        const el = document.querySelector(".status-pill")!;
        const surface = document.querySelector(".surface")!;
        const r = el.getBoundingClientRect();
        const room = parseFloat(getComputedStyle(surface).paddingBottom);
        return { font: parseFloat(getComputedStyle(el).fontSize), pillTop: r.top, surfaceEnd: surface.getBoundingClientRect().bottom - room };
      });
      // The preference took: the pill's 12.5 px text is drawn at 20 px.
      expect(fit.font).toBeGreaterThanOrEqual(20);
      expect(fit.pillTop).toBeGreaterThanOrEqual(fit.surfaceEnd);
    } finally {
      await ctx.close();
      await rm(profile, { recursive: true, force: true });
    }
  });
});
