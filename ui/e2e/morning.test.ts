import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { mkdir, stat } from "node:fs/promises";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { deck, DECK_ORDER } from "./deck";
import type { StaticServer } from "./server";
import { DIST, servePage, SHOTS, watchProblems, type PageSession } from "./session";
import { DEMO_RECORD, installStandIn, readStandIn, type Scenario, type StandInState } from "./standIn";
import { MAIL_ATTACKS } from "../src/test/mailAttacks";

let session: PageSession;
let server: StaticServer;
let context: BrowserContext;
let page: Page;
let problems: string[];

const EDITOR_CHUNK = /\/assets\/(editor-|RichTextEditor|FileDiffView|JsonDiffView)/;

const standIn = () => readStandIn(page);

async function callsOf(name: string): Promise<Record<string, unknown>[]> {
  return (await standIn()).calls.filter((c) => c.name === name).map((c) => c.args);
}

// The hostile draft's event attributes are refused by the content policy as they are parsed; they
// are the only violations allowed, and they are cleared once checked. Each refusal is also a console
// error, which can reach the test after the page has recorded the refusal, so the test waits for it.
async function expectOnlyRefusedHandlers(): Promise<void> {
  const seen = (await standIn()).violations;
  expect(seen.every((v) => v === "script-src-attr inline")).toBe(true);
  const refusals = () => problems.filter((p) => /inline event handler/.test(p)).length;
  await expect.poll(refusals).toBeGreaterThanOrEqual(seen.length);
  await page.evaluate((n) => {
    const state = (window as unknown as { __standIn: StandInState }).__standIn;
    state.violations = state.violations.slice(n);
  }, seen.length);
  problems = problems.filter((p) => !/inline event handler/.test(p));
}

async function openMorning(scenario: Partial<Scenario>): Promise<void> {
  page = await context.newPage();
  problems = [];
  watchProblems(page, (p) => problems.push(p));
  server.requests.length = 0;
  await page.addInitScript(installStandIn, { kernelRecord: DEMO_RECORD, kernelDelayMs: 0, ready: true, ...scenario });
  await page.goto(server.origin + "/");
  await page.getByRole("grid", { name: "Cards" }).waitFor();
}

const rows = () => page.locator("[role=row][data-card-id]");
const row = (id: string) => page.locator(`[data-card-id="${id}"]`);
// The card whose row has the keyboard focus, or what else has it.
const focusedId = () => page.evaluate(() => document.activeElement?.closest("[data-card-id]")?.getAttribute("data-card-id") ?? document.activeElement?.tagName);
// Whether the card is open, as its row's summary cell reports it.
const expandedOf = (id: string) => row(id).locator("[aria-expanded]").getAttribute("aria-expanded");
const selectedId = () => page.locator('[role="row"][aria-selected="true"]').getAttribute("data-card-id");
// Turns the open e-mail draft to editing and types after its closing line.
async function typeAtDraftEnd(text: string): Promise<void> {
  const draft = page.getByRole("region", { name: "Draft" });
  const editor = draft.locator(".bn-editor");
  await draft.getByRole("button", { name: "Edit" }).click();
  await expect.poll(() => editor.getAttribute("contenteditable")).toBe("true");
  await editor.getByText("Best, Sam").click();
  await page.keyboard.press("End");
  await page.keyboard.type(text);
}
const shot = (name: string) => page.screenshot({ path: join(SHOTS, `${name}.png`) });

beforeAll(async () => {
  await stat(join(DIST, "index.html"));
  await mkdir(SHOTS, { recursive: true });
  session = await servePage("brellwyn-morning-", { width: 1280, height: 800 });
  ({ server, context } = session);
});

afterAll(async () => {
  await session?.close();
});

afterEach(async () => {
  const s = await standIn();
  expect(s.violations).toEqual([]);
  expect(problems).toEqual([]);
  await page.close();
});

// Requests that leave the page's origin, and dialogs (each dismissed), as they happen.
function watchOutside(): string[] {
  const outside: string[] = [];
  page.on("request", (r) => {
    if (!r.url().startsWith(server.origin + "/") && !r.url().startsWith("data:")) outside.push(r.url());
  });
  page.on("dialog", (d) => {
    outside.push(`dialog: ${d.message()}`);
    void d.dismiss();
  });
  return outside;
}

describe("morning surface", () => {
  it("lists the deck in order, survives bad cards, and reviews it from the keyboard", async () => {
    await openMorning({ cards: deck });
    await expect.poll(() => rows().count()).toBe(DECK_ORDER.length);
    expect(await rows().evaluateAll((els) => els.map((e) => e.getAttribute("data-card-id")))).toEqual(DECK_ORDER);
    await page.getByRole("status").filter({ hasText: "Northstar Supply Co. · demo queue" }).waitFor();
    expect(await row("note-1").locator(".card-row-undone").count()).toBe(1);
    expect(await row("bad-date").locator(".card-row-age").textContent()).toBe("now");
    expect(await row("bare").textContent()).toContain("A card with most members missing");
    // Nothing of the editors is in the first load.
    expect(server.requests.filter((p) => EDITOR_CHUNK.test(p))).toEqual([]);
    await shot("morning-list");

    expect(await selectedId()).toBe("json-1");
    await page.keyboard.press("j");
    await page.keyboard.press("j");
    expect(await selectedId()).toBe("diff-1");
    await page.keyboard.press("k");
    expect(await selectedId()).toBe("email-1");
    await page.keyboard.press("Shift+J");
    await page.keyboard.press("Control+j");
    expect(await selectedId()).toBe("email-1");

    await page.keyboard.press(" ");
    await page.getByRole("region", { name: "Draft" }).waitFor();
    expect(await expandedOf("email-1")).toBe("true");
    expect(await page.evaluate(() => window.scrollY + document.querySelector(".card-list")!.scrollTop)).toBe(0);
    await page.keyboard.press(" ");
    await expect.poll(() => page.getByRole("region", { name: "Draft" }).count()).toBe(0);
    await page.keyboard.press("e");
    await page.keyboard.press("e");
    expect(await page.getByRole("region", { name: "Draft" }).count()).toBe(1);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("region", { name: "Draft" }).count()).toBe(0);

    // Approving from the keyboard works on the focused card even with another one open.
    await row("cal-1").click();
    await page.getByRole("region", { name: "Draft" }).waitFor();
    expect(await selectedId()).toBe("cal-1");
    await page.keyboard.press("k");
    await page.keyboard.press("Control+Enter");
    await page.keyboard.press("j");
    await page.keyboard.press("Control+z");
    await expect.poll(() => callsOf("approve_card")).toEqual([{ card_id: "diff-1" }]);
    await expect.poll(() => callsOf("undo_card")).toEqual([{ card_id: "cal-1" }]);
    // The next poll brings the kernel's state: the approved card leaves, the undone one is struck through.
    await expect.poll(() => row("diff-1").count()).toBe(0);
    await expect.poll(() => row("cal-1").locator(".card-row-undone").count()).toBe(1);
    expect(await expandedOf("cal-1")).toBe("true");
    // The e-mail draft was opened on the way.
    await expectOnlyRefusedHandlers();
  });

  it("edits an e-mail draft and approves it, with the draft's scripts kept inert", async () => {
    await openMorning({ cards: deck });
    await row("email-1").click();
    const draft = page.getByRole("region", { name: "Draft" });
    const editor = draft.locator(".bn-editor");
    await editor.getByText("Best, Sam").waitFor();
    expect(server.requests.some((p) => /RichTextEditor|editor-rich-text/.test(p))).toBe(true);
    expect(server.requests.some((p) => /FileDiffView|editor-file-diff/.test(p))).toBe(false);
    expect(await editor.getAttribute("contenteditable")).toBe("false");
    await draft.getByText("ana@northstar.example").waitFor();
    await page.getByRole("region", { name: "Decision" }).getByText("0.87").waitFor();
    await page.getByRole("region", { name: "Sources" }).getByText("crm:ana").waitFor();

    // Neither the parser nor the page ran any of the draft's code.
    await editor.getByText("Best, Sam").click();
    expect(await page.evaluate(() => ["__scriptRan", "__onerrorRan", "__clickRan"].filter((k) => k in window))).toEqual([]);
    expect(await page.locator("[onerror], [onclick], .bn-editor script").count()).toBe(0);
    await expectOnlyRefusedHandlers();

    // Keys typed into the editor are text, not bindings.
    await typeAtDraftEnd(" jk and thanks");
    expect(await selectedId()).toBe("email-1");
    await editor.getByText("Best, Sam jk and thanks").waitFor();
    await shot("morning-email-draft");
    // The listing holds still until the buttons are checked, so a poll cannot take the card first.
    await page.evaluate(() => {
      const s = (window as unknown as { __standIn: StandInState }).__standIn;
      s.heldCards = structuredClone(s.cards.filter((c) => c.status !== "approved"));
    });
    await draft.getByRole("button", { name: "Approve" }).click();
    // Until the next poll takes the approved card away, its buttons stay disabled.
    for (const name of ["Edit", "Approve", "Undo"]) await expect.poll(() => draft.getByRole("button", { name }).isDisabled()).toBe(true);
    await page.evaluate(() => {
      (window as unknown as { __standIn: StandInState }).__standIn.heldCards = null;
    });
    await expect.poll(() => row("email-1").count(), { timeout: 15_000 }).toBe(0);
    await expect.poll(() => (page.evaluate(() => (window as unknown as { __standIn: StandInState }).__standIn.calls.map((c) => c.name).filter((n) => n.endsWith("_card"))))).toEqual(["edit_card", "approve_card"]);
    const [edit] = await callsOf("edit_card");
    const detail = edit.edited_detail as Record<string, string>;
    expect(edit.card_id).toBe("email-1");
    expect(detail.to).toBe("ana@northstar.example");
    expect(detail.subject).toBe("Re: March invoice");
    expect(detail.body_html).toContain("Best, Sam jk and thanks");
    expect(detail.body_html).not.toMatch(/<script|onerror|onclick/);
  });

  it("shows mails made of known attacks as text: nothing runs and nothing is fetched from elsewhere", async () => {
    // One mail per attack, so a markup trick that swallows what follows it hides nothing else.
    const [email] = deck;
    const cards = MAIL_ATTACKS.map((a, i) => ({ ...email, id: `attack-${i}`, summary: a.name, detail: { ...email.detail, body_html: a.html } }));
    await openMorning({ cards });
    const outside = watchOutside();
    const editor = page.getByRole("region", { name: "Draft" }).locator(".bn-editor");
    const missing: string[] = [];
    for (const [i, attack] of MAIL_ATTACKS.entries()) {
      await row(`attack-${i}`).click();
      const kept = attack.kept.replace(/\s+/g, "");
      // A loaded machine may take many seconds to draw a mail; once one has not come, the rest are only listed.
      await expect
        .poll(async () => ((await editor.textContent()) ?? "").replace(/\s+/g, "").includes(kept), { timeout: missing.length ? 1_000 : 30_000 })
        .toBe(true)
        .catch(() => missing.push(attack.name));
      const hrefs = await editor.locator("a[href]").evaluateAll((as) => as.map((a) => a.getAttribute("href") ?? ""));
      expect(hrefs.filter((h) => !/^(https?:|mailto:|tel:|#)/.test(h)), attack.name).toEqual([]);
      expect(await page.locator("svg set, svg animate, iframe, form, base, meta[http-equiv], .bn-editor style, .bn-editor [style*='url(']").count(), attack.name).toBe(0);
    }
    expect(missing).toEqual([]);
    expect(await page.evaluate(() => "__pwned" in window || "__pwned" in document)).toBe(false);
    expect(outside).toEqual([]);
    // No load was tried and refused either: the only refusals are of handlers met while parsing.
    await expectOnlyRefusedHandlers();
  });

  it("cancels an edit back to the draft as it came, and sends nothing", async () => {
    await openMorning({ cards: deck });
    await row("email-1").click();
    const draft = page.getByRole("region", { name: "Draft" });
    const editor = draft.locator(".bn-editor");
    await typeAtDraftEnd(" scratch");
    await editor.getByText("Best, Sam scratch").waitFor();
    await draft.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => editor.locator("p").last().textContent()).toBe("Best, Sam");
    expect(await editor.getAttribute("contenteditable")).toBe("false");
    expect((await standIn()).calls.filter((c) => c.name.endsWith("_card"))).toEqual([]);
    await expectOnlyRefusedHandlers();
  });

  it("shows a file diff side by side and a JSON diff with a moved element", async () => {
    await openMorning({ cards: deck });
    await row("diff-1").click();
    const draft = page.getByRole("region", { name: "Draft" });
    const merge = draft.locator(".cm-mergeView");
    await merge.waitFor();
    expect(await draft.getByText("src/components/OrderPanel.tsx").count()).toBe(1);
    expect(await merge.locator(".cm-editor").count()).toBe(2);
    expect(await merge.locator(".cm-lineNumbers").count()).toBe(2);
    expect(await merge.locator(".cm-content.cm-lineWrapping").count()).toBe(2);
    expect(await merge.locator(".cm-content").first().evaluate((el) => getComputedStyle(el).fontSize)).toBe("12px");
    expect(await merge.locator(".cm-changedLine").count()).toBeGreaterThan(0);
    // TypeScript highlighting: keywords get a token class of their own.
    await expect.poll(() => merge.locator(".cm-content span[class]").count()).toBeGreaterThan(0);
    expect(await draft.locator(".file-diff-view").evaluate((el) => el.getBoundingClientRect().height)).toBe(280);
    // Scrolled to the end, the last line sits at the bottom of the box: no room past it.
    await merge.evaluate((el) => {
      el.scrollTop = el.scrollHeight;
    });
    // The box ends with the longer pane; the panes' ends can differ by a line, because the
    // editors estimate the heights of lines they have not drawn yet.
    const gap = () =>
      merge.evaluate((el) => {
        el.scrollTop = el.scrollHeight;
        const lasts = Array.from(el.querySelectorAll(".cm-mergeViewEditor"), (pane) => {
          const gutters = pane.querySelectorAll(".cm-lineNumbers .cm-gutterElement");
          return gutters[gutters.length - 1];
        });
        const bottom = el.getBoundingClientRect().bottom;
        return {
          number: lasts[1].textContent,
          gap: Math.min(...lasts.map((last) => Math.round(bottom - last.getBoundingClientRect().bottom))),
        };
      });
    // Line heights are measured as they come into view, so the end settles after a few frames,
    // and a loaded machine draws those frames slowly.
    await expect.poll(async () => (await gap()).number, { timeout: 20_000 }).toBe("306");
    await expect.poll(async () => (await gap()).gap, { timeout: 20_000 }).toBeLessThan(12);
    await shot("morning-file-diff");
    const paneWidth = () => merge.locator(".cm-editor").first().evaluate((el) => el.getBoundingClientRect().width);
    const wide = await paneWidth();
    await page.setViewportSize({ width: 900, height: 800 });
    await expect.poll(paneWidth).toBeLessThan(wide - 50);
    await page.setViewportSize({ width: 1280, height: 800 });

    await row("json-1").click();
    await expect.poll(() => draft.locator(".cm-mergeView").count()).toBe(0);
    const json = page.getByRole("region", { name: "Draft" }).locator(".json-diff");
    await json.waitFor();
    expect(await page.locator("#json-diff-style").count()).toBe(1);
    // The whole tree, top brackets included; r2 is drawn once, as moved, with its value; r1 changed
    // its rate; nothing is drawn as deleted and added again.
    const lines = await json.locator(".json-diff-line").evaluateAll((els) => els.map((e): [string, string | null] => [(e as HTMLElement).className.replace("json-diff-line json-diff-", ""), e.textContent]));
    expect(lines).toEqual([
      ["unchanged", "{"],
      ["unchanged", "rules: ["],
      ["moved", "0: {moved from 1"],
      ["unchanged", 'id: "r2"'],
      ["unchanged", 'zone: "US"'],
      ["unchanged", "rate: 6"],
      ["unchanged", "}"],
      ["unchanged", "1: {"],
      ["unchanged", 'id: "r1"'],
      ["unchanged", 'zone: "EU"'],
      ["modified", "rate: 45"],
      ["unchanged", "}"],
      ["unchanged", "]"],
      ["modified", "version: 12"],
      ["unchanged", "}"],
    ]);
    await shot("morning-json-diff");

    await row("huge-diff").click();
    await page.getByRole("region", { name: "Draft" }).locator(".cm-mergeView").waitFor({ timeout: 20000 });
    await page.keyboard.press("j");
    expect(await selectedId()).toBe("bad-date");
  });

  it("leaves the file diff's panes still once they are aligned, at each width and each time it is opened", async () => {
    await openMorning({ cards: deck });
    const draft = page.getByRole("region", { name: "Draft" });
    const merge = draft.locator(".cm-mergeView");
    // How often the panes' heights change over 30 frames. Aligning them may take a few frames;
    // once aligned, nothing is left to move them.
    const changesOverFrames = () =>
      merge.evaluate(async (el) => {
        const panes = Array.from(el.querySelectorAll<HTMLElement>(".cm-content"));
        const sizes = () => panes.map((pane) => pane.offsetHeight).join(",");
        let last = sizes();
        let changes = 0;
        for (let i = 0; i < 30; i++) {
          await new Promise((frame) => requestAnimationFrame(frame));
          const now = sizes();
          if (now !== last) changes++;
          last = now;
        }
        return changes;
      });
    // Each window width the surface is laid out for, then the first again.
    for (const width of [1280, 720, 1100, 1280]) {
      await page.setViewportSize({ width, height: 800 });
      await row("diff-1").click();
      await merge.waitFor();
      await expect.poll(changesOverFrames, { timeout: 20_000 }).toBe(0);
      await row("diff-1").click();
      await expect.poll(() => merge.count()).toBe(0);
    }
  });

  it("leaves nothing of an editor behind once its card is closed again", async () => {
    await openMorning({ cards: deck });
    const cdp = await context.newCDPSession(page);
    const draft = page.getByRole("region", { name: "Draft" });
    // The page's nodes and listeners still alive after a collection: a view not destroyed, or an
    // observer or a listener not removed, keeps its part of the page alive and counts here.
    const alive = async () => {
      await cdp.send("HeapProfiler.collectGarbage");
      await cdp.send("HeapProfiler.collectGarbage");
      const { nodes, jsEventListeners } = await cdp.send("Memory.getDOMCounters");
      return { nodes, jsEventListeners };
    };
    for (const [id, editor] of [
      ["diff-1", ".cm-mergeView"],
      ["email-1", ".bn-editor"],
      ["json-1", ".json-diff"],
    ] as const) {
      const openAndClose = async () => {
        await row(id).click();
        await draft.locator(editor).waitFor();
        await row(id).click();
        await expect.poll(() => draft.count()).toBe(0);
      };
      // The first opening loads the editor and its styles for good.
      await openAndClose();
      const first = await alive();
      for (let i = 0; i < 10; i++) await openAndClose();
      expect({ id, ...(await alive()) }).toEqual({ id, ...first });
    }
    await cdp.detach();
    await expectOnlyRefusedHandlers();
  });

  it("keeps polling and approving while the browser says it is offline", async () => {
    await openMorning({ cards: deck });
    await expect.poll(() => rows().count()).toBe(DECK_ORDER.length);
    await context.setOffline(true);
    try {
      expect(await page.evaluate(() => navigator.onLine)).toBe(false);
      const asked = async () => ({ cards: (await callsOf("get_morning_cards")).length, count: (await callsOf("get_pending_count")).length });
      const before = await asked();
      // The shell's commands need no network: both polls go on, every 5 s.
      await expect.poll(async () => (await asked()).cards).toBeGreaterThan(before.cards);
      await expect.poll(async () => (await asked()).count).toBeGreaterThan(before.count);
      expect(await selectedId()).toBe("json-1");
      await page.keyboard.press("Control+Enter");
      await expect.poll(() => callsOf("approve_card")).toEqual([{ card_id: "json-1" }]);
      await expect.poll(() => row("json-1").count()).toBe(0);
      await expect.poll(() => page.getByRole("status", { name: `${DECK_ORDER.length - 1} pending` }).count()).toBe(1);
    } finally {
      await context.setOffline(false);
    }
  });

  it("keeps keys with the control or the diff that has them, and approves an edit through the preview", async () => {
    await openMorning({ cards: deck });
    // In the file diff, list keys do nothing.
    await row("diff-1").click();
    const draft = page.getByRole("region", { name: "Draft" });
    await draft.locator(".cm-mergeView .cm-line").first().click();
    for (const key of ["j", "k", " ", "e", "Control+Enter"]) await page.keyboard.press(key);
    expect(await selectedId()).toBe("diff-1");
    expect(await expandedOf("diff-1")).toBe("true");
    // A focused control keeps its own space bar: the gear opens settings.
    await page.getByRole("button", { name: "Settings", exact: true }).focus();
    await page.keyboard.press(" ");
    await page.locator(".settings-shell").waitFor();
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("grid", { name: "Cards" }).waitFor();
    // A citation keeps it too: its card stays open.
    await row("cal-1").click();
    await page.getByRole("region", { name: "Decision" }).locator(".citation").first().focus();
    await page.keyboard.press(" ");
    expect(await expandedOf("cal-1")).toBe("true");
    expect((await standIn()).calls.filter((c) => c.name.endsWith("_card"))).toEqual([]);

    // Escape leaves the editor, and Ctrl+Enter then approves with the edit, sent first.
    await row("email-1").click();
    await typeAtDraftEnd(" with the edit");
    await draft.locator(".bn-editor").getByText("Best, Sam with the edit").waitFor();
    // Escape, and a click beside the editor, take the focus out of it.
    await page.keyboard.press("Escape");
    await page.getByRole("region", { name: "Sources" }).locator(".section-heading").click();
    expect(await page.evaluate(() => document.activeElement?.closest(".bn-editor") ?? null)).toBeNull();
    // The listing holds still until the buttons are checked: on a slow machine the refresh after
    // the approval would otherwise take the card, and its buttons, away first.
    await page.evaluate(() => {
      const s = (window as unknown as { __standIn: StandInState }).__standIn;
      s.heldCards = structuredClone(s.cards.filter((c) => c.status !== "approved"));
    });
    await page.keyboard.press("Control+Enter");
    await expect.poll(() => standIn().then((s) => s.calls.map((c) => c.name).filter((n) => n.endsWith("_card")))).toEqual(["edit_card", "approve_card"]);
    const [edit] = await callsOf("edit_card");
    expect((edit.edited_detail as Record<string, string>).body_html).toContain("Best, Sam with the edit");
    for (const name of ["Edit", "Approve", "Undo"]) await expect.poll(() => draft.getByRole("button", { name }).isDisabled()).toBe(true);
    await page.evaluate(() => {
      (window as unknown as { __standIn: StandInState }).__standIn.heldCards = null;
    });
    await expectOnlyRefusedHandlers();
  });

  it("reports the focused row as selected in the accessibility tree", async () => {
    await openMorning({ cards: deck });
    const cdp = await context.newCDPSession(page);
    const selectedRows = async () => {
      const { nodes } = (await cdp.send("Accessibility.getFullAXTree")) as {
        nodes: { role?: { value: string }; name?: { value: string }; properties?: { name: string; value: { value: unknown } }[] }[];
      };
      return nodes
        .filter((n) => n.role?.value === "row" && n.properties?.some((p) => p.name === "selected" && p.value.value === true))
        .map((n) => n.name?.value ?? "");
    };
    await expect.poll(selectedRows).toEqual([expect.stringContaining("Reorder the shipping rules")]);
    await page.keyboard.press("j");
    await expect.poll(selectedRows).toEqual([expect.stringContaining("Reply to Ana about the March invoice")]);
    await page.keyboard.press(" ");
    // The open draft whole, so its parse (and the refusals of its handlers) is over before the checks.
    await page.getByRole("region", { name: "Draft" }).locator(".bn-editor").getByText("Best, Sam").waitFor();
    const { nodes } = (await cdp.send("Accessibility.getFullAXTree")) as {
      nodes: { role?: { value: string }; name?: { value: string }; properties?: { name: string; value: { value: unknown } }[] }[];
    };
    // The grid and its first rows as the tree reports them.
    const shown = nodes
      .filter((n) => n.role?.value === "grid" || n.role?.value === "row")
      .slice(0, 5)
      .map((n) => `${n.role?.value} "${(n.name?.value ?? "").slice(0, 48)}" ${(n.properties ?? []).map((p) => `${p.name}=${String(p.value.value)}`).join(" ")}`);
    console.log(`Accessibility tree:\n${shown.join("\n")}`);
    expect(nodes.some((n) => n.role?.value === "gridcell" && n.properties?.some((p) => p.name === "expanded" && p.value.value === true))).toBe(true);
    expect(nodes.some((n) => n.role?.value === "grid")).toBe(true);
    await cdp.detach();
    await expectOnlyRefusedHandlers();
  });

  it("draws every text of the JSON diff at 4.5:1 or more in both themes", async () => {
    // The deck's JSON card with a member added and one removed too, so every kind of line shows.
    const cards = deck.map((c) =>
      c.id !== "json-1"
        ? c
        : { ...c, detail: { ...c.detail, before: { ...(c.detail?.before as object), owner: "ops" }, after: { ...(c.detail?.after as object), region: "EU" } } },
    );
    await openMorning({ cards });
    await row("json-1").click();
    await page.locator(".json-diff .json-diff-line").first().waitFor();
    const lowest = () =>
      page.evaluate(() => {
        const channel = (c: number) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
        const parse = (css: string) => (css.match(/[\d.]+/g) ?? []).map(Number);
        const luminance = ([r, g, b]: number[]) => 0.2126 * channel(r / 255) + 0.7152 * channel(g / 255) + 0.0722 * channel(b / 255);
        const background = (el: Element | null): number[] => {
          for (; el; el = el.parentElement) {
            const c = parse(getComputedStyle(el).backgroundColor);
            if (c.length === 3 || (c.length === 4 && c[3] > 0)) return c;
          }
          return [255, 255, 255];
        };
        const out: [string, number][] = [];
        // The lowest ratio of each kind of text: the line's kind and the part of the line.
        const byClass: Record<string, { texts: number; lowest: number }> = {};
        for (const el of Array.from(document.querySelectorAll(".json-diff span, .json-diff-none"))) {
          if (!(el.textContent ?? "").trim()) continue;
          const fg = luminance(parse(getComputedStyle(el).color));
          const bg = luminance(background(el));
          const ratio = (Math.max(fg, bg) + 0.05) / (Math.min(fg, bg) + 0.05);
          out.push([el.textContent.trim(), ratio]);
          const line = el.closest(".json-diff-line")?.className.replace("json-diff-line ", "") ?? "";
          const kind = `${line} ${el.className}`.trim();
          const seen = byClass[kind] ?? { texts: 0, lowest: Infinity };
          byClass[kind] = { texts: seen.texts + 1, lowest: Math.min(seen.lowest, Math.round(ratio * 100) / 100) };
        }
        out.sort((a, b) => a[1] - b[1]);
        return { count: out.length, lowest: out[0], byClass };
      });
    const light = await lowest();
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
    const dark = await lowest();
    console.log(`JSON diff contrast: light ${JSON.stringify(light)}, dark ${JSON.stringify(dark)}`);
    for (const theme of [light, dark]) {
      expect(theme.count).toBeGreaterThan(20);
      expect(theme.lowest[1]).toBeGreaterThanOrEqual(4.5);
    }
    await shot("morning-json-diff-dark");
  });

  it("loads a long draft that the editor holds whole and in order, and sends all of it with an edit", async () => {
    const paragraphs = Array.from({ length: 150 }, (_, i) => `<p>Paragraph ${i} of the long draft.</p>`).join("");
    const long = { ...deck[0], id: "long-1", detail: { ...deck[0].detail, body_html: paragraphs + "<p>Best, Sam</p>" } };
    await openMorning({ cards: [long, ...deck.slice(1)] });
    await row("long-1").click();
    const editor = page.getByRole("region", { name: "Draft" }).locator(".bn-editor");
    await expect.poll(() => editor.locator("p").count(), { timeout: 30_000 }).toBe(151);
    const texts = await editor.locator("p").allTextContents();
    expect(texts.slice(0, 150)).toEqual(Array.from({ length: 150 }, (_, i) => `Paragraph ${i} of the long draft.`));
    await typeAtDraftEnd(" and more");
    await page.getByRole("region", { name: "Draft" }).getByRole("button", { name: "Approve" }).click();
    await expect.poll(() => callsOf("approve_card")).toEqual([{ card_id: "long-1" }]);
    const [edit] = await callsOf("edit_card");
    const body = (edit.edited_detail as Record<string, string>).body_html;
    expect(body).toContain("Paragraph 0 of the long draft.");
    expect(body).toContain("Paragraph 149 of the long draft.");
    expect(body).toContain("Best, Sam and more");
  });

  it("shows a draft past what the editor holds whole and read-only, and approving it sends only the approval", async () => {
    const n = 8000;
    const paragraphs = Array.from({ length: n }, (_, i) => `<p>Paragraph ${i} of the longer draft.</p>`).join("");
    const long = { ...deck[0], id: "long-2", detail: { ...deck[0].detail, body_html: paragraphs + "<p>Best, Sam</p>" } };
    await openMorning({ cards: [long, ...deck.slice(1)] });
    await row("long-2").click();
    const draft = page.getByRole("region", { name: "Draft" });
    const shown = draft.locator(".rich-text-long");
    await expect.poll(() => shown.locator("p").count(), { timeout: 30_000 }).toBe(n + 1);
    expect(await draft.locator(".bn-editor").count()).toBe(0);
    const texts = await shown.locator("p").allTextContents();
    expect(texts).toEqual([...Array.from({ length: n }, (_, i) => `Paragraph ${i} of the longer draft.`), "Best, Sam"]);
    await draft.getByText("This mail is too long to edit here.").waitFor();
    expect(await draft.getByRole("button", { name: "Edit" }).isDisabled()).toBe(true);
    expect(await shown.getAttribute("contenteditable")).toBeNull();
    await draft.getByRole("button", { name: "Approve" }).click();
    await expect.poll(() => callsOf("approve_card")).toEqual([{ card_id: "long-2" }]);
    expect(await callsOf("edit_card")).toEqual([]);
  });

  it("shows a long mail whose attacks fall across the parser's parts: nothing runs and nothing is fetched", async () => {
    // The attacks in turn, one across each multiple of 64 KiB up to 4 MiB, so whatever power of
    // two the parser's part is in that range, several attacks are cut at a part's end. The two
    // whose markup swallows what follows them (in one pass too) are left out: the mail's last line
    // must show, to tell that all of it is in.
    const attacks = MAIL_ATTACKS.filter((a) => !/^(nested form|noscript) mutation$/.test(a.name));
    const step = 64 * 1024;
    let html = "";
    for (let k = 1; k <= 64; k++) {
      const attack = attacks[(k - 1) % attacks.length].html;
      const pad = k * step - Math.floor(attack.length / 2) - html.length;
      html += `<p>${"x".repeat(pad - 7)}</p>${attack}`;
    }
    const long = { ...deck[0], id: "long-attacks", detail: { ...deck[0].detail, body_html: `${html}<p>Best, Sam</p>` } };
    await openMorning({ cards: [long, ...deck.slice(1)] });
    const outside = watchOutside();
    await row("long-attacks").click();
    const draft = page.getByRole("region", { name: "Draft" });
    await expect.poll(() => draft.locator(".rich-text-long .rich-text-piece:last-child > :last-child").last().textContent(), { timeout: 30_000 }).toBe("Best, Sam");
    const shown = draft.locator(".bn-editor, .rich-text-long");
    const active = shown.locator("script, style, svg, math, iframe, object, embed, form, base, meta, link, template, noscript, [onerror], [onload], [onclick], [style*='url(']");
    expect(await active.evaluateAll((els) => els.map((el) => el.outerHTML.slice(0, 80)))).toEqual([]);
    expect(await shown.locator("img[src]:not([src^='data:image/'])").count()).toBe(0);
    const hrefs = await shown.locator("a[href]").evaluateAll((as) => as.map((a) => a.getAttribute("href") ?? ""));
    expect(hrefs.filter((h) => !/^(https?:|mailto:|tel:|#)/.test(h))).toEqual([]);
    expect(await page.evaluate(() => "__pwned" in window || "__pwned" in document)).toBe(false);
    expect(outside).toEqual([]);
    await expectOnlyRefusedHandlers();
  });

  it("keeps an edit while its card is scrolled out of view and back", async () => {
    const [email] = deck;
    const filler = Array.from({ length: 40 }, (_, i) => ({ ...deck[0], id: `f-${i}`, action_class: "READ", summary: `Filler ${i}`, detail: { type: "generic", content: `Filler ${i}` } }));
    await openMorning({ cards: [email, ...filler] });
    await row("email-1").click();
    const draft = page.getByRole("region", { name: "Draft" });
    await typeAtDraftEnd(" kept");
    await draft.locator(".bn-editor").getByText("Best, Sam kept").waitFor();
    // The focus leaves the editor and moves to the next row; the list scrolls to its end and back.
    await page.getByRole("region", { name: "Sources" }).locator(".section-heading").click();
    await page.keyboard.press("j");
    expect(await focusedId()).toBe("f-0");
    await page.locator(".card-list").evaluate((el) => {
      el.scrollTop = el.scrollHeight;
    });
    await expect.poll(() => row("email-1").count()).toBe(0);
    await page.locator(".card-list").evaluate((el) => {
      el.scrollTop = 0;
    });
    await draft.locator(".bn-editor").getByText("Best, Sam kept").waitFor();
    expect(await draft.getByRole("button", { name: "Cancel" }).count()).toBe(1);
    await draft.getByRole("button", { name: "Approve" }).click();
    await expect.poll(() => callsOf("approve_card")).toEqual([{ card_id: "email-1" }]);
    const [edit] = await callsOf("edit_card");
    expect((edit.edited_detail as Record<string, string>).body_html).toContain("Best, Sam kept");
    await expectOnlyRefusedHandlers();
  });

  it("keeps the list's focus on the keyboard focus, in view, and off the page body", async () => {
    await openMorning({ cards: deck });
    await page.setViewportSize({ width: 720, height: 600 });
    // Tab reaches the list's one tab stop, the focused row; j moves it, and Tab goes on to that
    // row's buttons, named with the card. Ctrl+Enter and Ctrl+Z act on the card the user is on.
    const active = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.getAttribute("data-card-id") ?? "");
    for (let i = 0; i < 20 && (await active()) !== "json-1"; i++) await page.keyboard.press("Tab");
    expect(await focusedId()).toBe("json-1");
    await page.keyboard.press("j");
    await page.keyboard.press("Tab");
    expect(await active()).toBe("Approve: Reply to Ana about the March invoice");
    expect(await selectedId()).toBe("email-1");
    await page.keyboard.press("Control+Enter");
    await page.keyboard.press("Control+z");
    await expect.poll(() => standIn().then((s) => s.calls.filter((c) => c.name.endsWith("_card")).map((c) => `${c.name} ${String(c.args.card_id)}`))).toEqual(["approve_card email-1", "undo_card email-1"]);
    // Past the row's buttons, Tab leaves the list.
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.closest(".card-list") ?? null)).toBeNull();

    // Eight presses of j at 720x600: the focused row is followed, scrolled the least.
    await row("json-1").click();
    await row("json-1").click();
    const inView = () =>
      page.evaluate(() => {
        const list = document.querySelector(".card-list")!.getBoundingClientRect();
        const r = document.querySelector('[role="row"][aria-selected="true"]')!.getBoundingClientRect();
        return r.top >= list.top - 0.5 && r.bottom <= list.bottom + 0.5;
      });
    const scrollTop = () => page.locator(".card-list").evaluate((el) => el.scrollTop);
    const tops: number[] = [];
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press("j");
      expect(await inView()).toBe(true);
      expect(await focusedId()).toBe(await selectedId());
      tops.push(await scrollTop());
    }
    // Each scroll is the least: the focused row ends at the list's bottom edge.
    const listBottom = await page.evaluate(() => {
      const list = document.querySelector(".card-list")!;
      const r = document.querySelector('[role="row"][aria-selected="true"]')!.getBoundingClientRect();
      return Math.round(list.getBoundingClientRect().bottom - r.bottom);
    });
    console.log(`scroll after each j at 720x600: ${tops.join(", ")}`);
    if (tops[7] > 0) expect(Math.abs(listBottom)).toBeLessThanOrEqual(1);
    for (let i = 0; i < 8; i++) await page.keyboard.press("k");
    expect(await scrollTop()).toBe(0);

    // The focused row leaving: the focus goes to the next row.
    await page.keyboard.press("j");
    expect(await focusedId()).toBe("email-1");
    await page.evaluate(() => {
      const s = (window as unknown as { __standIn: StandInState }).__standIn;
      s.cards = s.cards.filter((c) => c.id !== "email-1");
    });
    await expect.poll(() => row("email-1").count(), { timeout: 8000 }).toBe(0);
    expect(await focusedId()).toBe("diff-1");
    // A preview's Approve, once its card leaves: the next row.
    await page.keyboard.press(" ");
    const draft = page.getByRole("region", { name: "Draft" });
    await draft.getByRole("button", { name: "Approve" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => callsOf("approve_card")).toEqual([{ card_id: "email-1" }, { card_id: "diff-1" }]);
    expect(await page.evaluate(() => document.activeElement !== document.body)).toBe(true);
    await expect.poll(() => row("diff-1").count(), { timeout: 8000 }).toBe(0);
    expect(await focusedId()).toBe("cal-1");
    expect(await selectedId()).toBe("cal-1");
  });

  it("lays the open card out at 720 px and at 200% zoom, citations and times whole", async () => {
    // Long identifiers and a full date-time, as the kernel sends them.
    const grounding = { model_version: "brellwyn-demo-1", confidence: 0.87, as_of: "2026-12-17T10:43:00.000Z", source_fact_ids: ["fact-acme-payments", "fact-acme-orders"] };
    await openMorning({ cards: deck.map((c) => (c.id === "cal-1" ? { ...c, grounding } : c)) });
    const whole = () =>
      page.evaluate(() =>
        Array.from(document.querySelectorAll(".citation, .reason-time"), (el) => {
          const rects = el.getClientRects();
          const r = el.getBoundingClientRect();
          const column = el.closest("section")!.getBoundingClientRect();
          return { text: el.textContent, lines: rects.length === 1 && r.height < 24, inside: r.right <= column.right + 1 };
        }),
      );
    // 720x600, and 720x600 at 200% (the same layout as 360x300 at 1x).
    for (const size of [{ width: 720, height: 600 }, { width: 360, height: 300 }]) {
      await page.setViewportSize(size);
      await row("cal-1").click();
      await page.getByRole("region", { name: "Decision" }).getByText("0.87").waitFor();
      const seen = await whole();
      expect(seen.length).toBeGreaterThan(1);
      for (const s of seen) expect(s, JSON.stringify(size)).toEqual({ text: s.text, lines: true, inside: true });
      await shot(`morning-open-${size.width}`);
      await row("cal-1").click();
    }
  });

  it("keeps the drawn rows near the visible count with 10,000 cards", async () => {
    await openMorning({ cardCount: 10000 });
    await expect.poll(() => rows().count()).toBeGreaterThan(0);
    const visible = await page.locator(".card-list").evaluate((el) => Math.ceil(el.clientHeight / 56));
    const drawn = async () => rows().count();
    expect(await drawn()).toBeLessThanOrEqual(visible + 10);
    await page.locator(".card-list").evaluate((el) => {
      el.scrollTop = 56 * 5000;
    });
    await page.getByText("Bulk card", { exact: false }).first().waitFor();
    await expect.poll(async () => (await rows().first().getAttribute("data-card-id")) !== "bulk-0").toBe(true);
    expect(await drawn()).toBeLessThanOrEqual(visible + 10);
    for (let i = 0; i < 20; i++) await page.keyboard.press("j");
    await expect.poll(() => page.evaluate(() => (window as unknown as { __standIn: StandInState }).__standIn.calls.length)).toBeGreaterThan(0);
  });
});
