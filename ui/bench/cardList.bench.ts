// The card list with 10,000 cards in Chromium: time from the list's mount to its first rows on
// screen, and what a j press costs from the key event to the moved focus ring and to the next
// frame. Figures come from performance marks in the page; run with `npm run bench`.
import { afterAll, beforeAll, expect, it } from "vitest";
import type { BrowserContext } from "playwright-core";
import type { StaticServer } from "../e2e/server";
import { servePage, type PageSession } from "../e2e/session";
import { installStandIn } from "../e2e/standIn";

const PRESSES = 200;
const RECORD = { completed: true, completed_at: null, current_step: "done", updated_at: "x", demo_mode: true, files_root: null, demo_deck: null };

let session: PageSession;
let server: StaticServer;
let context: BrowserContext;

beforeAll(async () => {
  session = await servePage("brellwyn-bench-", { width: 1280, height: 800 });
  ({ server, context } = session);
});

afterAll(async () => {
  await session?.close();
});

// Marks the list's mount and the first frame that shows its rows.
function watchList(): void {
  const seen = { list: false, rows: false };
  new MutationObserver(() => {
    if (!seen.list && document.querySelector('[role="grid"][aria-label="Cards"]')) {
      seen.list = true;
      performance.mark("list-mounted");
    }
    if (seen.list && !seen.rows && document.querySelector('[role="row"][data-card-id]')) {
      seen.rows = true;
      performance.mark("rows-in-dom");
      requestAnimationFrame(() => setTimeout(() => performance.mark("rows-painted"), 0));
    }
  }).observe(document, { subtree: true, childList: true });
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];

it("10,000 cards: first rows and j presses", async () => {
  const page = await context.newPage();
  await page.addInitScript(installStandIn, { kernelRecord: RECORD, kernelDelayMs: 0, ready: true, cardCount: 10000 });
  await page.addInitScript(watchList);
  await page.goto(server.origin + "/");
  await page.waitForFunction(() => performance.getEntriesByName("rows-painted").length > 0);
  const first = await page.evaluate(() => {
    const at = (n: string) => performance.getEntriesByName(n)[0].startTime;
    return { dom: at("rows-in-dom") - at("list-mounted"), painted: at("rows-painted") - at("list-mounted") };
  });

  const presses = await page.evaluate(async (count) => {
    const focusMs: number[] = [];
    const frameMs: number[] = [];
    for (let i = 0; i < count; i++) {
      const before = document.querySelector('[aria-selected="true"]');
      const moved = new Promise<number>((resolve) => {
        const obs = new MutationObserver(() => {
          if (document.querySelector('[aria-selected="true"]') !== before) {
            obs.disconnect();
            resolve(performance.now());
          }
        });
        obs.observe(document.body, { subtree: true, attributes: true, attributeFilter: ["aria-selected"] });
      });
      const t0 = performance.now();
      // Ten down, ten up: the focus never leaves the drawn rows, since moving it does not scroll.
      const key = Math.floor(i / 10) % 2 === 0 ? "j" : "k";
      window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
      const t1 = await moved;
      const t2 = await new Promise<number>((resolve) => requestAnimationFrame(() => resolve(performance.now())));
      focusMs.push(t1 - t0);
      frameMs.push(t2 - t0);
    }
    return { focusMs, frameMs };
  }, PRESSES);

  const rows = await page.locator('[role="row"][data-card-id]').count();
  console.log(
    [
      `mount to first rows in the page: ${first.dom.toFixed(1)} ms; to their first frame: ${first.painted.toFixed(1)} ms`,
      `j/k press to the moved focus ring (${PRESSES} presses): median ${median(presses.focusMs).toFixed(2)} ms, p95 ${p95(presses.focusMs).toFixed(2)} ms, max ${Math.max(...presses.focusMs).toFixed(2)} ms`,
      `j/k press to the next frame: median ${median(presses.frameMs).toFixed(2)} ms, p95 ${p95(presses.frameMs).toFixed(2)} ms`,
      `rows in the page: ${rows}`,
    ].join("\n"),
  );
  expect(await page.locator('[aria-selected="true"]').getAttribute("data-card-id")).not.toBeNull();
  await page.close();
});
