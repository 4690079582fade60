import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { BrowserContext, Page } from "playwright-core";
import { launchChromium } from "./browser";
import { serveDist, type StaticServer } from "./server";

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

// Chromium in a throwaway profile, removed on close.
export async function openBrowser(profilePrefix: string, viewport?: { width: number; height: number }): Promise<BrowserSession> {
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
export async function servePage(profilePrefix: string, viewport?: { width: number; height: number }): Promise<PageSession> {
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
