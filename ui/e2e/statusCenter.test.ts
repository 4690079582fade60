import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { spawn, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";
import { mkdir, mkdtemp, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type BrowserContext, type Page } from "playwright-core";

// The browser tab against the dev-kernel, which serves the built page at /ui/ with its session
// cookie and page token: the status centre's pill through a status sequence, a retry, a Google
// sign-in and a typed folder; settings from the tab's toggle.
const UI_DIR = fileURLToPath(new URL("..", import.meta.url));
// The CMake build's folders when it runs these tests, else the ones `npm run build` writes.
const DIST = process.env.BRELLWYN_UI_DIST ?? join(UI_DIR, "..", "build", "ui", "dist");
const SHOTS = process.env.BRELLWYN_UI_SHOTS ?? join(UI_DIR, "..", "build", "ui", "test-results");
const KERNEL = process.env.BRELLWYN_DEV_KERNEL ?? join(UI_DIR, "..", "build", "debug", "tools", "dev-kernel", "brellwyn-sidecar");

interface Kernel {
  origin: string;
  process: ChildProcess;
}

const kernels: Kernel[] = [];
let context: BrowserContext;
let profile: string;
let page: Page;
let problems: string[];

async function startKernel(switches: Record<string, string>): Promise<Kernel> {
  const env: NodeJS.ProcessEnv = { ...process.env };
  for (const [k, v] of Object.entries(switches)) env[`BRELLWYN_DEV_KERNEL_${k}`] = v;
  const child = spawn(KERNEL, ["--db-path", join(profile, "kernel.db"), "--ui-dir", DIST], { env, stdio: ["ignore", "pipe", "ignore"] });
  const port = await new Promise<string>((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the dev-kernel exited with ${code}`)));
    createInterface({ input: child.stdout }).on("line", (line) => {
      const m = /^BRELLWYN_SIDECAR_READY port=(\d+) /.exec(line);
      if (m) resolve(m[1]);
    });
  });
  const kernel = { origin: `http://127.0.0.1:${port}`, process: child };
  kernels.push(kernel);
  return kernel;
}

async function openTab(kernel: Kernel): Promise<void> {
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
  await stat(KERNEL);
  await mkdir(SHOTS, { recursive: true });
  profile = await mkdtemp(join(tmpdir(), "brellwyn-status-e2e-"));
  context = await chromium.launchPersistentContext(join(profile, "chromium"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 900, height: 800 },
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"],
  });
});

afterAll(async () => {
  await context?.close();
  for (const k of kernels) k.process.kill("SIGKILL");
  if (profile) await rm(profile, { recursive: true, force: true });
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
