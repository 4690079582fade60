import { afterAll, afterEach, beforeAll } from "vitest";
import { mkdtemp, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { BrowserContext, Page } from "playwright-core";
import { launchChromium } from "./browser";
import { DEV_KERNEL, startDevKernel, type RunningKernel } from "./devKernel";
import { serveDist, type StaticServer } from "./server";
import { DEMO_RECORD, installStandIn, type Scenario } from "./standIn";

const UI_DIR = fileURLToPath(new URL("..", import.meta.url));
// The built page and the pictures: the CMake build's folders when it runs these tests, else the
// folders that `npm run build` writes (vite.config.ts).
export const DIST = process.env.BRELLWYN_UI_DIST ?? join(UI_DIR, "..", "build", "ui", "dist");
export const SHOTS = process.env.BRELLWYN_UI_SHOTS ?? join(UI_DIR, "..", "build", "ui", "test-results");

export interface BrowserSession {
  context: BrowserContext;
  // The throwaway profile's folder, which names this browser's processes.
  profile: string;
  close(): Promise<void>;
}

export interface PageSession extends BrowserSession {
  server: StaticServer;
}

export interface Viewport {
  width: number;
  height: number;
}

// Chromium in a throwaway profile, removed on close.
export async function openBrowser(profilePrefix: string, viewport?: Viewport): Promise<BrowserSession> {
  const profile = await mkdtemp(join(tmpdir(), profilePrefix));
  const removeProfile = () => rm(profile, { recursive: true, force: true });
  let context: BrowserContext;
  try {
    context = await launchChromium(profile, viewport);
  } catch (err) {
    await removeProfile();
    throw err;
  }
  return {
    context,
    profile,
    async close() {
      await context.close();
      await removeProfile();
    },
  };
}

// The built page on its own origin, as the shell serves it, and the browser that shows it.
export async function servePage(profilePrefix: string, viewport?: Viewport): Promise<PageSession> {
  const server = await serveDist(DIST);
  let browser: BrowserSession;
  try {
    browser = await openBrowser(profilePrefix, viewport);
  } catch (err) {
    await server.close();
    throw err;
  }
  return {
    server,
    context: browser.context,
    profile: browser.profile,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// Hands on the page's console errors, content-policy reports and uncaught errors.
export function watchProblems(page: Page, report: (problem: string) => void): void {
  page.on("console", (msg) => {
    if (msg.type() === "error" || /Content Security Policy/i.test(msg.text())) report(msg.text());
  });
  page.on("pageerror", (err) => report(`page error: ${err.message}`));
}

export interface TestPages {
  // The built page's origin, once the file's hooks have served it.
  origin: () => string;
  // The page as the desktop window shows it, the stand-in answering for the shell and its kernel.
  desktop: (scenario: Partial<Scenario>, viewport?: Viewport) => Promise<Page>;
  // The page as the browser shows it, served by a real dev-kernel of its own (its BRELLWYN_DEV_KERNEL_
  // switches without the prefix); without `seedDemo` the kernel has no morning cards.
  browserTab: (switches?: Record<string, string>, options?: { seedDemo?: boolean }) => Promise<Page>;
}

// One browser on the built page for a test file, a page of its own for each test. Registers the
// file's hooks: the page is served before the first test, each test's page closed after it, and
// the browser, the server and the kernels after the last.
export function testPages(profilePrefix: string, viewport?: Viewport): TestPages {
  let session: PageSession | undefined;
  let page: Page | undefined;
  const kernels: RunningKernel[] = [];
  const served = () => {
    if (!session) throw new Error("the page is served in beforeAll");
    return session;
  };

  beforeAll(async () => {
    await stat(join(DIST, "index.html"));
    session = await servePage(profilePrefix, viewport);
  });
  afterAll(async () => {
    await session?.close();
    for (const k of kernels) await k.stop();
  });
  afterEach(async () => {
    await page?.close();
  });

  return {
    origin: () => served().server.origin,
    desktop: async (scenario, size) => {
      page = await served().context.newPage();
      if (size) await page.setViewportSize(size);
      await page.addInitScript(installStandIn, { kernelRecord: DEMO_RECORD, kernelDelayMs: 0, ready: true, ...scenario });
      await page.goto(served().server.origin + "/");
      return page;
    },
    browserTab: async (switches = {}, { seedDemo = true } = {}) => {
      await stat(DEV_KERNEL);
      const env: Record<string, string> = {};
      for (const [k, v] of Object.entries(switches)) env[`BRELLWYN_DEV_KERNEL_${k}`] = v;
      const kernel = await startDevKernel(DIST, env, { seedDemo });
      kernels.push(kernel);
      const { context } = served();
      await context.clearCookies();
      page = await context.newPage();
      await page.goto(`${kernel.origin}/ui/`);
      return page;
    },
  };
}
