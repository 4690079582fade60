import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { mkdir, stat } from "node:fs/promises";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { DEV_KERNEL, startDevKernel, type RunningKernel } from "./devKernel";
import { DIST, openBrowser, SHOTS, type BrowserSession } from "./session";

// The browser tab against the dev-kernel, which serves the built page at /ui/ with its session
// cookie and page token: the status centre's pill through a status sequence, a retry, a Google
// sign-in and a typed folder; settings from the tab's toggle.

const kernels: RunningKernel[] = [];
let browser: BrowserSession;
let context: BrowserContext;
let page: Page;
let problems: string[];

async function startKernel(switches: Record<string, string>): Promise<RunningKernel> {
  const env: Record<string, string> = {};
  for (const [k, v] of Object.entries(switches)) env[`BRELLWYN_DEV_KERNEL_${k}`] = v;
  const kernel = await startDevKernel(DIST, env, { seedDemo: false });
  kernels.push(kernel);
  return kernel;
}

async function openTab(kernel: RunningKernel): Promise<void> {
  // Cookies are kept per host, not per port: each kernel hands out its own session.
  await context.clearCookies();
  page = await context.newPage();
  problems = [];
  page.on("response", (res) => {
    if (res.status() >= 400 && !res.url().endsWith("/favicon.ico")) problems.push(`${res.status()} ${res.url()}`);
  });
  page.on("console", (msg) => {
    if (msg.type() === "error" && !msg.text().startsWith("Failed to load resource")) problems.push(msg.text());
  });
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  await page.goto(`${kernel.origin}/ui/`);
}

const pill = (text: string) => page.getByRole("button", { name: `Setup status: ${text}`, exact: true });
const shot = (name: string) => page.screenshot({ path: join(SHOTS, `${name}.png`) });

beforeAll(async () => {
  await stat(join(DIST, "index.html"));
  await stat(DEV_KERNEL);
  await mkdir(SHOTS, { recursive: true });
  browser = await openBrowser("brellwyn-status-e2e-", { width: 900, height: 800 });
  context = browser.context;
});

afterAll(async () => {
  await browser?.close();
  for (const k of kernels) await k.stop();
});

afterEach(async () => {
  expect(problems).toEqual([]);
  for (const p of context.pages()) await p.close();
});

describe("the status centre in the browser tab", () => {
  it("goes from connecting data through setting up, by a Google sign-in and a typed folder", async () => {
    const kernel = await startKernel({ SETUP: "no_sources,not_ready", SOURCE_STEP_MS: "2500", OAUTH_MS: "1200" });
    await openTab(kernel);
    await pill("Connect your data").click();
    await page.getByRole("button", { name: "Connect a source" }).click();
    await page.getByText("Coming soon").first().waitFor();
    await shot("status-connect-panel");

    const popup = context.waitForEvent("page");
    await page.getByRole("button", { name: "Connect Google (Gmail + Calendar)" }).click();
    await page.getByText("Connecting…").waitFor();
    (await popup).close().catch(() => undefined);
    await pill("Setting up 0/2").waitFor();
    await page.getByText("Connecting…").waitFor({ state: "detached" });

    await page.getByRole("textbox", { name: "Folder path" }).fill(" /srv/shared notes ");
    await page.getByRole("button", { name: "Add" }).click();
    await page.getByText("/srv/shared notes").waitFor();
    await pill("Setting up 0/3").or(pill("Setting up 1/3")).or(pill("Setting up 2/3")).waitFor();
    await shot("status-setting-up");
    await pill("Setting up 3/3").waitFor({ timeout: 30_000 });
    expect(await page.getByText("Synced").count()).toBe(3);
  });

  it("retries a failed source, and settings open from the tab's toggle read-only", async () => {
    const kernel = await startKernel({ SOURCE_STEP_MS: "600", BYO_PROVIDERS: "openai,mistral" });
    await openTab(kernel);
    await pill("Setup needs attention").click();
    const retry = page.getByRole("button", { name: "Retry" });
    await retry.waitFor();
    await shot("status-needs-attention");
    await retry.click();
    // With the failed source back on its way and setup ready, nothing is left to show.
    await pill("Setup needs attention").waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByText("Primary").waitFor();
    expect(await page.getByText("Secondary").count()).toBe(1);
    expect(await page.getByRole("button", { name: "Remove" }).count()).toBe(0);
    expect(await page.getByText("Claude subscription").count()).toBe(0);
    await page.getByText("API keys & subscriptions are stored in your OS keychain").waitFor();
    await page.getByText("Heads up — cloud call will be billed").waitFor();
    await shot("settings-browser");
    await page.getByRole("button", { name: "← Back to chat" }).click();
    await page.getByRole("button", { name: "Settings", exact: true }).waitFor();
  });
});
