// Measures the chat in Chromium against the dev-kernel: the time from pressing Enter to the first
// streamed character drawn, and the frame times while a reply of 2,000 pieces streams in. Prints
// the figures; it checks only that no text was lost.
import { afterAll, beforeAll, expect, it } from "vitest";
import { stat } from "node:fs/promises";
import { loadavg } from "node:os";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { startDevKernel, type RunningKernel } from "../e2e/devKernel";
import { installChatRecorder, type ChatRecord } from "../e2e/recorder";
import { DIST, openBrowser, type BrowserSession } from "../e2e/session";
const ROUNDS = 5;

let kernel: RunningKernel;
let browser: BrowserSession;
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  await stat(join(DIST, "index.html"));
  kernel = await startDevKernel(DIST);
  browser = await openBrowser("brellwyn-chat-bench-", { width: 1100, height: 800 });
  context = browser.context;
  page = await context.newPage();
  await page.addInitScript(installChatRecorder);
  await page.goto(`${kernel.origin}/ui/`);
  await page.getByRole("button", { name: "+ New chat" }).click();
  await page.getByPlaceholder("ask anything…").waitFor();
});

afterAll(async () => {
  await browser?.close();
  await kernel?.stop();
});

async function turn(text: string): Promise<{ record: ChatRecord; firstChar: number; sentAt: number; committed: string }> {
  const input = page.getByPlaceholder("ask anything…");
  const before = await page.locator(".chat-message").count();
  await page.evaluate(() => performance.clearMarks());
  await input.fill(text);
  await input.press("Enter");
  // The user's message and the committed reply replace the streamed entry.
  await page.waitForFunction((n) => document.querySelectorAll(".chat-message:not(.chat-streaming)").length >= n + 2, before, {
    timeout: 120000,
  });
  const marks = await page.evaluate(() => ({
    send: performance.getEntriesByName("chat-send")[0]?.startTime ?? NaN,
    first: performance.getEntriesByName("chat-first-char")[0]?.startTime ?? NaN,
  }));
  const record = await page.evaluate(() => (window as unknown as { __chat: ChatRecord }).__chat);
  const committed = (await page.locator(".chat-message").last().locator(".chat-text").textContent()) ?? "";
  return { record, firstChar: marks.first - marks.send, sentAt: marks.send, committed };
}

const ms = (n: number) => `${n.toFixed(1)} ms`;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN;

it("send to first character, and frames while 2,000 pieces arrive", async () => {
  const firsts: number[] = [];
  for (let i = 0; i < ROUNDS; i++) firsts.push((await turn(`hello ${i}`)).firstChar);

  const { record, sentAt, committed } = await turn("/deltas 2000");
  const end = record.streamEndedAt ?? Infinity;
  const times = record.frames.filter((t) => t >= sentAt && t <= end);
  const frames = times.slice(1).map((t, i) => t - (times[i] ?? t));
  const sorted = [...frames].sort((a, b) => a - b);
  const p = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;

  console.log(`send → first streamed character drawn, ${ROUNDS} rounds: median ${ms(median(firsts))}, max ${ms(Math.max(...firsts))} (${firsts.map((f) => f.toFixed(0)).join(", ")})`);
  console.log(`2,000 pieces: streamed for ${ms(end - sentAt)}, ${record.streamedUpdates} text updates drawn, ${frames.length} frames`);
  console.log(`frame times: median ${ms(p(0.5))}, p95 ${ms(p(0.95))}, p99 ${ms(p(0.99))}, max ${ms(sorted[sorted.length - 1] ?? NaN)}, over 50 ms: ${frames.filter((f) => f > 50).length}`);
  const long = record.longFrames.filter((f) => f.start >= sentAt && f.start <= end);
  console.log(`long frames (over 20 ms) as the browser tells them: ${long.map((f) => `${f.duration.toFixed(0)} ms (script ${f.script.toFixed(0)}, style and layout ${f.layout.toFixed(0)}: ${f.invokers.slice(0, 3).join("; ")})`).join(" | ") || "none"}`);
  console.log(`goal: the longest frame at most 20 ms; frames over 20 ms: ${frames.filter((f) => f > 20).length}; load average ${loadavg()[0].toFixed(1)}`);
  console.log(`text: ${committed.length} characters committed; streamed text always grew: ${record.notGrowing === 0}`);

  expect(record.notGrowing).toBe(0);
  expect(committed.startsWith(record.streamed)).toBe(true);
  expect(committed.length).toBeGreaterThan(2000);
});
