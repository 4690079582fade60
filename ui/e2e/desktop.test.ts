import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { mkdir, stat } from "node:fs/promises";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import type { StaticServer } from "./server";
import { DIST, servePage, SHOTS, watchProblems, type PageSession } from "./session";
import { installStandIn, readStandIn, type StandInState } from "./standIn";

const CHAT_URL = "http://127.0.0.1:48123/ui/";
const NOT_RUNNING = "Brellwyn's kernel isn't running. See ~/.local/share/com.brellwyn.app/logs/sidecar.log and bootstrap.log.";

const KERNEL_RECORD = {
  completed: false,
  completed_at: null,
  current_step: "welcome",
  updated_at: "2026-06-01T10:00:00Z",
  demo_mode: false,
  files_root: null,
  demo_deck: null,
};

let session: PageSession;
let server: StaticServer;
let context: BrowserContext;
let page: Page;
let consoleProblems: string[];

const standIn = () => readStandIn(page);

async function setScenario(change: string): Promise<void> {
  await page.evaluate(`(() => { const s = window.__standIn; ${change} })()`);
}

async function openPage(
  scenario: { kernelRecord: Record<string, unknown>; kernelDelayMs: number } | null,
  { fakeClock = false } = {},
) {
  page = await context.newPage();
  if (fakeClock) await page.clock.install();
  consoleProblems = [];
  watchProblems(page, (p) => consoleProblems.push(p));
  if (scenario) await page.addInitScript(installStandIn, scenario);
  await page.goto(server.origin + "/");
}

// The pending pill as Chromium's own accessibility tree has it.
async function pendingPillInAccessibilityTree(): Promise<{ role: string; name: string } | null> {
  const cdp = await context.newCDPSession(page);
  try {
    const { nodes } = (await cdp.send("Accessibility.getFullAXTree")) as {
      nodes: { role?: { value?: string }; name?: { value?: string } }[];
    };
    const node = nodes.find((n) => /^\d+ pending$/.test(n.name?.value ?? ""));
    return node ? { role: node.role?.value ?? "", name: node.name?.value ?? "" } : null;
  } finally {
    await cdp.detach();
  }
}

// The contrast ratio of an element's text colour on the page background, by the WCAG formula.
function contrastOf(selector: string): Promise<number> {
  return page.evaluate((sel) => {
    const rgb = (text: string) => (text.match(/[\d.]+/g) ?? []).slice(0, 3).map(Number);
    const lum = ([r, g, b]: number[]) => {
      const c = [r, g, b].map((v) => {
        const x = v / 255;
        return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    };
    const fg = lum(rgb(getComputedStyle(document.querySelector(sel)!).color));
    const bg = lum(rgb(getComputedStyle(document.body).backgroundColor));
    return (Math.max(fg, bg) + 0.05) / (Math.min(fg, bg) + 0.05);
  }, selector);
}

const shot = (name: string) => page.screenshot({ path: join(SHOTS, `${name}.png`) });

beforeAll(async () => {
  await stat(join(DIST, "index.html"));
  await mkdir(SHOTS, { recursive: true });
  session = await servePage("brellwyn-e2e-");
  ({ server, context } = session);
});

afterAll(async () => {
  await session?.close();
});

afterEach(async () => {
  const s = await standIn();
  expect(s?.violations ?? []).toEqual([]);
  expect(consoleProblems).toEqual([]);
  await page.close();
});

describe("desktop window", () => {
  it("runs setup, the wizard and the hand-off under the content policy", async () => {
    await openPage({ kernelRecord: KERNEL_RECORD, kernelDelayMs: 600 });

    await page.getByRole("heading", { name: "Setting up Brellwyn" }).waitFor();
    await page.getByText("Preparing…").waitFor();
    // The typeface loads from the page's own files.
    expect(await page.evaluate(() => document.fonts.load("600 16px Inter").then((faces) => faces.length))).toBe(1);

    await setScenario(`s.bootstrap = { phase: "downloading_core", bytes_downloaded: 52428800, bytes_total: 262144000, error: null, attempt: null };`);
    await page.getByText("Downloading Brellwyn kernel (~250 MB)…").waitFor();
    await page.getByText("50.0 MB / 250.0 MB").waitFor();
    expect(await page.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("20");
    // The picture is taken once the fill's transition has reached a fifth of the track.
    await page.waitForFunction(() => {
      const fill = document.querySelector(".bootstrap-fill")?.getBoundingClientRect();
      const track = document.querySelector(".bootstrap-track")?.getBoundingClientRect();
      return fill !== undefined && track !== undefined && Math.abs(fill.width / track.width - 0.2) < 0.005;
    });
    await shot("setup-downloading");

    await setScenario(`s.bootstrap = { phase: "error", bytes_downloaded: 52428800, bytes_total: 262144000, error: { kind: "network", message: "sidecar-core download: connection reset" }, attempt: [3, 3] };`);
    await page.getByRole("alert").filter({ hasText: "Couldn't reach the update server." }).waitFor();
    await page.getByText("sidecar-core download: connection reset").waitFor();
    await shot("setup-error");
    await page.getByRole("button", { name: "Retry" }).click();
    await page.getByText("Preparing…").waitFor();
    expect((await standIn()).calls.filter((c) => c.name === "retry_bootstrap")).toHaveLength(1);

    const asksBeforeReady = (await standIn()).calls.filter((c) => c.name === "get_wizard_state").length;
    // At mount, and once more when its announcement is subscribed to.
    expect(asksBeforeReady).toBe(2);
    await setScenario(`s.bootstrap = { phase: "ready", bytes_downloaded: 262144000, bytes_total: 262144000, error: null, attempt: null };`);

    // The default record's wizard at once; the record is asked for again only once its
    // announcement is subscribed to, never on a timer.
    await page.getByRole("heading", { name: "Pick the brain" }).waitFor();
    const afterReady = await standIn();
    expect(afterReady.calls.filter((c) => c.name === "get_wizard_state").length).toBeLessThanOrEqual(2);

    const next = page.getByRole("button", { name: "Continue" });
    expect(await next.isDisabled()).toBe(true);
    await page.getByRole("radio", { name: /Use my cloud model/ }).click();
    await page.getByRole("button", { name: "Sign in with Claude" }).waitFor();
    expect(await next.isDisabled()).toBe(true);
    await shot("wizard-cloud");
    await page.getByRole("radio", { name: /Use the local model/ }).click();
    await page.getByRole("button", { name: "Start download" }).waitFor();
    await expect.poll(() => next.isEnabled()).toBe(true);
    await shot("wizard-model");
    await next.click();
    await page.getByRole("heading", { name: "You are set" }).waitFor();
    await shot("wizard-done");
    await page.getByRole("button", { name: "Open my brief" }).click();

    await page.getByRole("heading", { name: "Brellwyn chat is open in your browser" }).waitFor();
    await page.getByText(`Couldn’t open the browser: ${NOT_RUNNING}`).waitFor();
    await shot("handoff-not-running");
    expect(await pendingPillInAccessibilityTree()).toEqual({ role: "status", name: "0 pending" });
    for (const scheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForFunction((s) => document.documentElement.dataset.theme === s, scheme);
      expect(await contrastOf(".error-line")).toBeGreaterThanOrEqual(4.5);
    }
    await page.emulateMedia({ colorScheme: "light" });
    const calls = (await standIn()).calls;
    expect(calls.filter((c) => c.name === "model_select").map((c) => c.args)).toEqual([{ choice: "byo" }, { choice: "local" }]);
    expect(calls.filter((c) => c.name === "set_wizard_state").map((c) => c.args)).toEqual([
      { current_step: "model" },
      { current_step: "done" },
      { completed: true },
    ]);

    await setScenario(`s.chatUrl = ${JSON.stringify(CHAT_URL)};`);
    await page.getByRole("button", { name: "Reopen chat in browser" }).click();
    await page.getByText(CHAT_URL).waitFor();
    expect(await page.getByText(/Couldn’t open the browser/).count()).toBe(0);
    await shot("handoff-url");

    // The status centre reads the setup status through the shell; nothing is connected yet, and
    // connecting leads to the browser tab.
    await page.getByRole("button", { name: "Setup status: Connect your data" }).click();
    await page.getByText("On-device search model").waitFor();
    expect(await page.getByRole("button", { name: "Connect a source", exact: true }).count()).toBe(0);
    await page.getByText("Sources are connected and retried in the Brellwyn tab of your browser.").waitFor();
    await shot("handoff-status-centre");
    await page.getByRole("button", { name: "Connect a source in your browser" }).click();
    await page.getByText("Opened in your browser: finish there under its setup status.").waitFor();
    await page.getByRole("button", { name: "Setup status: Connect your data" }).click();

    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByText("Ready · Qwen3-8B").waitFor();
    await shot("settings-models");
    expect(await page.getByRole("heading", { name: "Brellwyn chat is open in your browser" }).count()).toBe(0);
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("heading", { name: "Brellwyn chat is open in your browser" }).waitFor();
    await page.waitForFunction(
      () => (window as unknown as { __standIn: StandInState }).__standIn.calls.filter((c) => c.name === "open_chat_in_browser").length === 4,
    );

    // Every file came from the page's own server; the favicon is the browser's own request.
    expect(server.requests.filter((p) => p !== "/" && p !== "/favicon.ico" && !p.startsWith("/assets/"))).toEqual([]);
    expect(server.requests.some((p) => p.endsWith(".woff2"))).toBe(true);
  });

  it("sends a failed source's Retry to the browser tab, at every size and in both themes", async () => {
    const failing = {
      ready: true,
      sources: [
        { id: "s1", provider: "google-gmail", account_label: "ann@example.org", status: "error", error: "token expired" },
        { id: "s2", provider: "files", account_label: "/home/ann/Notes", status: "synced", error: null },
      ],
      local_model: { downloading: false, phase: "done" },
      embedding_model: { installed: true, phase: "done", error: null },
    };
    page = await context.newPage();
    consoleProblems = [];
    watchProblems(page, (p) => consoleProblems.push(p));
    await page.addInitScript(installStandIn, {
      kernelRecord: { ...KERNEL_RECORD, completed: true, current_step: "done" },
      kernelDelayMs: 0,
      ready: true,
      setupStatus: failing,
    });
    await page.goto(server.origin + "/");
    await page.getByRole("heading", { name: "Brellwyn chat is open in your browser" }).waitFor();
    await page.getByRole("button", { name: "Setup status: Setup needs attention" }).click();
    const retry = page.getByRole("button", { name: "Retry in browser" });
    await retry.click();
    const panel = page.getByRole("region", { name: "Setup status" });
    await panel.getByText(`Couldn’t open the browser: ${NOT_RUNNING}`, { exact: true }).waitFor();
    await setScenario(`s.chatUrl = ${JSON.stringify(CHAT_URL)};`);
    await retry.click();
    await panel.getByText("Opened in your browser: finish there under its setup status.").waitFor();
    expect((await standIn()).calls.filter((c) => c.name === "open_chat_in_browser")).toHaveLength(3);

    // Every control of the panel shows whole and is the one a click at its centre reaches.
    for (const width of [720, 1100, 1280]) {
      for (const scheme of ["light", "dark"] as const) {
        await page.setViewportSize({ width, height: 800 });
        await page.emulateMedia({ colorScheme: scheme });
        await page.waitForFunction((t) => document.documentElement.dataset.theme === t, scheme);
        const covered = await page.evaluate(() =>
          Array.from(document.querySelectorAll(".status-center button")).filter((b) => {
            b.scrollIntoView({ block: "nearest" });
            const r = b.getBoundingClientRect();
            const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
            return r.right > window.innerWidth || r.left < 0 || !(hit === b || b.contains(hit));
          }).map((b) => b.textContent),
        );
        expect(covered).toEqual([]);
        expect(await contrastOf(".status-note")).toBeGreaterThanOrEqual(4.5);
        await shot(`desktop-status-retry-${width}-${scheme}`);
      }
    }
    await page.emulateMedia({ colorScheme: "light" });
  });

  it("shows the default record's wizard at once, then the hand-off once the completed record is announced", async () => {
    await openPage({ kernelRecord: { ...KERNEL_RECORD, completed: true, current_step: "done" }, kernelDelayMs: 900 });
    await page.getByText("Preparing…").waitFor();
    await setScenario(`s.bootstrap = { phase: "ready", bytes_downloaded: 0, bytes_total: null, error: null, attempt: null }; s.chatUrl = ${JSON.stringify(CHAT_URL)};`);
    await page.getByText(CHAT_URL).waitFor();
    const s = await standIn();
    expect(s.wizardSeenAt).not.toBeNull();
    // The wizard shown for the default record tells its step; it completes nothing.
    expect(s.calls.filter((c) => c.name === "set_wizard_state" && c.args.completed !== undefined)).toEqual([]);
  });

  it("stays on the setup window in a plain browser without a token", async () => {
    await openPage(null, { fakeClock: true });
    await page.getByText("Preparing…").waitFor();
    await page.clock.runFor(3000);
    expect(await page.getByText("Preparing…").count()).toBe(1);
    const fill = page.getByRole("progressbar").locator("div");
    expect(await fill.evaluate((el) => (el as HTMLElement).style.width)).toBe("30%");
  });

  it("is served under a policy that refuses inline scripts, so the violation check can fail", async () => {
    await openPage({ kernelRecord: KERNEL_RECORD, kernelDelayMs: 0 });
    await page.getByText("Preparing…").waitFor();
    await page.evaluate(() => {
      const el = document.createElement("script");
      el.textContent = "window.__inlineRan = true";
      document.body.append(el);
    });
    await page.waitForFunction(() => (window as unknown as { __standIn: StandInState }).__standIn.violations.length > 0);
    expect(await page.evaluate(() => "__inlineRan" in window)).toBe(false);
    // The console's report of the refusal can reach the test after the page's own record of it.
    await expect.poll(() => consoleProblems.some((t) => /Content Security Policy/.test(t))).toBe(true);
    await setScenario("s.violations = [];");
    consoleProblems = [];
  });
});
