// The long-body path in Chromium itself: the inert document's parser, and the body made inert a
// part at a time against the sanitizer in one pass. The two modules are bundled on their own and
// loaded into an empty page of a local origin, so nothing else runs beside them.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Locator, Page } from "playwright-core";
import { build } from "vite";
import { MAIL_ATTACKS } from "../src/test/mailAttacks";
import { serveDist, type StaticServer } from "./server";
import { openBrowser, servePage, type BrowserSession, type PageSession } from "./session";
import { DEMO_RECORD, installStandIn, readStandIn } from "./standIn";

const UI_DIR = fileURLToPath(new URL("..", import.meta.url));

type InertModule = typeof import("../src/components/editors/inertHtml");
type SplitModule = typeof import("../src/components/editors/largeDocuments");
type TaskModule = typeof import("../src/components/editors/tasks");
interface Loaded {
  inert: InertModule;
  split: SplitModule;
  tasks: TaskModule;
}

let out: string;
let server: StaticServer;
let browser: BrowserSession;
let page: Page;
// What the page asked for beyond the page and the bundle, and any dialog it opened.
const outside: string[] = [];

beforeAll(async () => {
  out = await mkdtemp(join(tmpdir(), "brellwyn-long-body-"));
  await build({
    configFile: false,
    root: UI_DIR,
    logLevel: "silent",
    build: {
      outDir: out,
      emptyOutDir: false,
      minify: false,
      lib: {
        entry: { inertHtml: "src/components/editors/inertHtml.ts", largeDocuments: "src/components/editors/largeDocuments.ts", tasks: "src/components/editors/tasks.ts" },
        formats: ["es"],
      },
    },
  });
  await writeFile(join(out, "boot.js"), 'import * as inert from "./inertHtml.js";\nimport * as split from "./largeDocuments.js";\nimport * as tasks from "./tasks.js";\nwindow.__loaded = { inert, split, tasks };\n');
  await writeFile(join(out, "index.html"), '<!doctype html><title>long body</title><script type="module" src="/boot.js"></script>');
  server = await serveDist(out);
  browser = await openBrowser("brellwyn-long-body-profile-");
  page = await browser.context.newPage();
  page.on("request", (r) => {
    const path = r.url().startsWith(server.origin) ? r.url().slice(server.origin.length) : r.url();
    if (!/^\/(index\.html)?$|^\/[\w.-]+\.js$/.test(path)) outside.push(path);
  });
  page.on("dialog", (d) => {
    outside.push(`dialog: ${d.message()}`);
    void d.dismiss();
  });
  await page.goto(server.origin + "/");
  await page.waitForFunction(() => "__loaded" in window);
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (out) await rm(out, { recursive: true, force: true });
});

// Attacks beyond the table's: loads from this page's own origin, which the host rules let through,
// and the cuts that matter most, inside a tag name and inside an event attribute's name.
const localAttacks = (origin: string) => [
  `<img src="${origin}/img.png"><img srcset="${origin}/set.png 1x"><video poster="${origin}/poster.png"></video>`,
  `<link rel="stylesheet" href="${origin}/s.css"><link rel="preload" as="image" href="${origin}/pre.png"><script src="${origin}/s.js"></script>`,
  `<style>@import "${origin}/i.css"; p { background: url(${origin}/bg.png) }</style><p style="background:url(${origin}/p.png)">styled</p>`,
  `<iframe src="${origin}/frame.html"></iframe><object data="${origin}/o.swf"></object><body background="${origin}/body.png" onload="window.__pwned=1">`,
  `<svg onload="window.__pwned=1"><image href="${origin}/svg.png"/></svg><details open ontoggle="window.__pwned=1">d</details>`,
  `<input autofocus onfocus="window.__pwned=1"><video><source onerror="window.__pwned=1"></video><script>window.__pwned=1</script>`,
];

describe("a long body in Chromium", () => {
  it("is parsed by the inert document as DOMParser parses it whole, cut anywhere, and nothing in it runs or loads", async () => {
    const rows = [...MAIL_ATTACKS.map((a) => a.html), ...localAttacks(server.origin), 'text\r\nwith a pair 😀 &amp; &lt;b&gt; <pre>\r\npre</pre>'];
    const differing = await page.evaluate((rows) => {
      const { inert } = (window as unknown as { __loaded: Loaded }).__loaded;
      const kept: Document[] = [];
      const bad: string[] = [];
      for (const html of rows) {
        const whole = new DOMParser().parseFromString(html, "text/html").body.innerHTML;
        for (let cut = 0; cut <= html.length; cut++) {
          const doc = inert.openInertDocument();
          doc.write(html.slice(0, cut));
          doc.write(html.slice(cut));
          doc.close();
          if (doc.body.innerHTML !== whole) bad.push(`${JSON.stringify(html.slice(Math.max(0, cut - 8), cut))} | ${JSON.stringify(html.slice(cut, cut + 8))}`);
          kept.push(doc);
        }
      }
      (window as unknown as { __kept: Document[] }).__kept = kept;
      return bad;
    }, rows);
    expect(differing).toEqual([]);
    // The documents stay alive a while, long enough for a load or an event to fire.
    await page.waitForTimeout(1000);
    expect(await page.evaluate(() => "__pwned" in window || "__pwned" in document)).toBe(false);
    expect(outside).toEqual([]);
  });

  it("made inert a part at a time gives the editor what the sanitizer gives in one pass, an attack cut at a part's end included", async () => {
    // Each attack with the parser's first part ending inside it: in its middle, and for two of them
    // inside a tag name and inside an event attribute's name.
    const cases = [
      ...MAIL_ATTACKS.map((a) => ({ name: a.name, html: a.html, cut: Math.floor(a.html.length / 2) })),
      ...localAttacks(server.origin).map((html, i) => ({ name: `local ${i}`, html, cut: Math.floor(html.length / 2) })),
      { name: "script cut in its name", html: "<p>a</p><script>window.__pwned = 1</script><p>b</p>", cut: "<p>a</p><scr".length },
      { name: "event attribute cut in its name", html: '<p>a</p><img src=x onerror="window.__pwned = 1"><p>b</p>', cut: "<p>a</p><img src=x on".length },
    ];
    const results = await page.evaluate(
      (cases) => {
        const { inert, split } = (window as unknown as { __loaded: Loaded }).__loaded;
        return cases.map(({ name, html, cut }) => {
          // A script of padding (which the sanitizer drops whole, so the body stays within what the
          // editor holds) that ends the first part exactly `cut` characters into the attack.
          const body = `<script>${"x".repeat(split.WRITE_CHARS - cut - 17)}</script>${html}<p>end</p>`;
          const steps = split.loadBody(body);
          let step = steps.next();
          let yields = 0;
          for (; !step.done; step = steps.next()) yields++;
          const got = step.value.editable ? step.value.html : `read-only: ${step.value.pieces.length} pieces`;
          return { name, same: got === inert.inertHtml(body), active: /<script|\son[a-z]+=|javascript:|tracker\.example|evil\.example/i.exec(got)?.[0] ?? null, yields };
        });
      },
      cases,
    );
    // Compared in the page: the bodies are half a megabyte each.
    for (const { name, same, active, yields } of results) {
      expect(same, name).toBe(true);
      expect(active, name).toBeNull();
      // Two parts to write, so at least two tasks.
      expect(yields, name).toBeGreaterThanOrEqual(2);
    }
    await page.waitForTimeout(500);
    expect(await page.evaluate(() => "__pwned" in window || "__pwned" in document)).toBe(false);
    expect(outside).toEqual([]);
  });

  it("takes a huge element apart and still gives what the sanitizer gives in one pass", async () => {
    const paras = (n: number) => Array.from({ length: n }, (_, i) => `<p>Paragraph ${i}, says <b>Ana</b>.</p>`).join("");
    const attacks = [...MAIL_ATTACKS.map((a) => a.html), ...localAttacks(server.origin)].join("");
    const foreign = '<svg><foreignObject><p>in svg</p></foreignObject><p>svg p</p></svg><math><mtext><p>in math</p></mtext><mi><p>mi p</p></mi></math>';
    const bodies = {
      "one wrapper with the attacks inside": `<div dir="ltr">${paras(3000)}${attacks}${paras(10)}</div><p>after</p>`,
      "a table layout": `<table><tbody><tr><td>${paras(2000)}${foreign}</td><td>${paras(1000)}${attacks}</td></tr></tbody></table>`,
      "a quoting chain": Array.from({ length: 6 }, () => `<blockquote>${paras(400)}`).join("") + attacks + "</blockquote>".repeat(6),
      "a wrapper the sanitizer drops": `<font color="red">${paras(3000)}${attacks}</font>`,
      "a wrapper of one long text": `<div>${"word ".repeat(200_000)}<b>bold</b>${attacks}</div>`,
      "namespaces inside a wrapper": `<div>${paras(1500)}${foreign}${paras(1500)}</div>`,
      "a wrapper with hostile attributes": `<div onclick="window.__pwned=1" style="background:url(${server.origin}/bg.png)" id="x"><a href="javascript:window.__pwned=1" title="t">${paras(3000)}</a></div>`,
      // Huge wrappers that the sanitizer drops with all they hold, which must not be taken apart.
      "a huge SVG wrapper": `<svg><foreignObject>${paras(3000)}</foreignObject></svg><p>after</p>`,
      "a huge MathML wrapper": `<math><mtext>${paras(3000)}</mtext></math><p>after</p>`,
      "a huge noscript": `<noscript>${paras(3000)}</noscript><p>after</p>`,
      "a huge form with a clobbering control": `<form><input name="attributes">${paras(3000)}</form><p>after</p>`,
    };
    const results = await page.evaluate((bodies) => {
      const { inert, split, tasks } = (window as unknown as { __loaded: Loaded }).__loaded;
      const textOf = (html: string) => {
        const t = document.createElement("template");
        t.innerHTML = html;
        return t.content.textContent ?? "";
      };
      return Object.entries(bodies).map(([name, body]) => {
        // Past what the editor holds: drawn read-only, in pieces that show what the sanitizer keeps
        // of the whole, character for character, and that hold nothing it would not keep.
        const loaded = tasks.drain(split.loadBody(body));
        const pieces = loaded.editable ? [loaded.html] : loaded.pieces;
        const got = textOf(pieces.join(""));
        const want = textOf(inert.inertHtml(body));
        const unclean = pieces.filter((p) => inert.inertHtml(p) !== p).length;
        let at = 0;
        while (at < got.length && got[at] === want[at]) at++;
        return { name, same: got === want && unclean === 0, at, got: `${unclean} unclean; ${got.slice(Math.max(0, at - 40), at + 80)}`, want: want.slice(Math.max(0, at - 40), at + 80) };
      });
    }, bodies);
    for (const r of results) expect(r.same ? "" : `${r.name} at ${r.at}: ${r.got} / ${r.want}`).toBe("");
    expect(await page.evaluate(() => "__pwned" in window || "__pwned" in document)).toBe(false);
    expect(outside).toEqual([]);
  });
});

// The draft as a user meets it in the whole page: a body the editor holds is all editable and an
// edit sends all of it with the change; a longer one is shown whole, read-only, and nothing but
// the approval is sent.
describe("a long draft in the morning surface", () => {
  let session: PageSession;
  let view: Page;
  const WORD = "ZQX";
  const LINE = "the shipment left — é 中 😀👍🏽👩‍👩‍👧 says";
  const lines = (n: number, make: (i: number) => string) => Array.from({ length: n }, (_, i) => make(i)).join("");
  const para = (i: number) => `<p>Paragraph ${i}: ${LINE} <b>Ana</b>.</p>`;
  const mail = (id: string, body_html: string) => ({
    id,
    action_class: "IRREVERSIBLE",
    created_at: new Date().toISOString(),
    status: "pending",
    summary: `Draft ${id}`,
    detail: { type: "email_draft", to: "ana@example.com", subject: "Long", body_html },
    grounding: { model_version: "test", confidence: 0.5, as_of: "now", source_fact_ids: [] },
  });
  const calls = async (name: string) =>
    (await readStandIn(view)).calls.filter((c) => c.name === name).map((c) => c.args as { card_id: string; edited_detail?: { body_html: string } });

  beforeAll(async () => {
    session = await servePage("brellwyn-long-draft-", { width: 1280, height: 800 });
  }, 120_000);
  afterAll(async () => {
    await session?.close();
  });

  async function open(body: string): Promise<{ draft: Locator; editor: Locator }> {
    view = await session.context.newPage();
    await view.addInitScript(installStandIn, { kernelRecord: DEMO_RECORD, kernelDelayMs: 0, ready: true, cards: [mail("long", body)] });
    await view.goto(session.server.origin + "/");
    await view.locator('[data-card-id="long"]').click();
    const draft = view.getByRole("region", { name: "Draft" });
    return { draft, editor: draft.locator(".bn-editor") };
  }

  // The text a piece of HTML shows, as the page's own parser reads it.
  const textOf = (html: string) =>
    view.evaluate((h) => {
      const t = document.createElement("template");
      t.innerHTML = h;
      return t.content.textContent ?? "";
    }, html);

  const editable: [string, string, "start" | "middle" | "end"][] = [
    ["6 KiB of paragraphs, a word at the start", lines(70, para), "start"],
    ["6 KiB of paragraphs, a word in the middle", lines(70, para), "middle"],
    ["6 KiB of paragraphs, a word at the end", lines(70, para), "end"],
    ["one wrapping element", `<div dir="ltr">${lines(70, para)}</div>`, "middle"],
    ["a table", `<table><tbody>${lines(60, (i) => `<tr><td>Row ${i}</td><td>${LINE}</td></tr>`)}</tbody></table>`, "end"],
    ["lines broken by <br>", lines(100, (i) => `Line ${i}: ${LINE}<br>`), "middle"],
    ["an empty body", "", "start"],
    ["white space only", "  \n ", "end"],
    ["invalid markup", "<p><b>unclosed <i>tags</p></div><p>after", "end"],
  ];

  it.each(editable)("%s: all of it is editable, and the edit sends all of it with the word", async (_, body, where) => {
    const { draft, editor } = await open(body);
    const edit = draft.getByRole("button", { name: "Edit" });
    await expect.poll(() => edit.isEnabled(), { timeout: 60_000 }).toBe(true);
    // Every character of the body is in the editor before anything can be edited.
    const shown = await editor.evaluate((e) => e.textContent ?? "");
    // (A body of white space alone shows as an empty paragraph.)
    const text = await textOf(body);
    expect(shown).toBe(text.trim() === "" ? "" : text);
    await edit.click();
    await expect.poll(() => editor.getAttribute("contenteditable")).toBe("true");
    // The caret as a user puts it: a click on the first, middle or last block (or table cell), then
    // Ctrl+Home or Ctrl+End (a plain Home would stop at a wrapped block's second line).
    const blocks = editor.locator(".bn-inline-content, td");
    const count = await blocks.count();
    await blocks.nth(where === "start" ? 0 : where === "end" ? count - 1 : Math.floor(count / 2)).click();
    if (where !== "middle") {
      // The editor may take the click's focus after the key has gone by: press until the caret is there.
      const atEdge = () =>
        editor.evaluate((e, toStart) => {
          const sel = getSelection();
          if (!sel || sel.rangeCount === 0 || !e.contains(sel.anchorNode)) return false;
          const r = document.createRange();
          r.selectNodeContents(e);
          if (toStart) r.setEnd(sel.anchorNode!, sel.anchorOffset);
          else r.setStart(sel.anchorNode!, sel.anchorOffset);
          return r.toString() === "";
        }, where === "start");
      await expect
        .poll(async () => {
          await view.keyboard.press(where === "start" ? "Control+Home" : "Control+End");
          return atEdge();
        })
        .toBe(true);
    }
    await view.keyboard.type(WORD);
    await expect.poll(() => editor.evaluate((e) => e.textContent ?? "")).toContain(WORD);
    await draft.getByRole("button", { name: "Approve" }).click();
    await expect.poll(() => calls("approve_card")).toEqual([{ card_id: "long" }]);
    const [sent] = await calls("edit_card");
    // The whole body and the word where it was typed, character for character.
    const got = await textOf(sent.edited_detail!.body_html);
    const at = got.indexOf(WORD);
    expect(got).toBe(shown.slice(0, at) + WORD + shown.slice(at));
    if (where === "start") expect(at).toBe(0);
    if (where === "end") expect(at).toBe(shown.length);
    await view.close();
  });

  const readOnly: [string, string][] = [
    ["200 KiB of paragraphs", lines(1500, para)],
    ["1 MB of paragraphs", lines(7500, para)],
    ["128 KiB of <br> lines", lines(2000, (i) => `Line ${i}: ${LINE}<br>`)],
    ["a wrapping element past the limit", `<div>${lines(1500, para)}</div>`],
    ["500-deep nesting", "<div>".repeat(500) + lines(20, para) + "</div>".repeat(500)],
  ];

  it.each(readOnly)("%s: shown whole and read-only; typing, Tab and approving send nothing but the approval", async (_, body) => {
    const { draft } = await open(body);
    // Keys while it loads: typed text, a paste and Tab, none of which may edit anything.
    await view.keyboard.type("abc");
    await view.keyboard.press("Control+v");
    await view.keyboard.press("Tab");
    const note = draft.getByText("This mail is too long to edit here.");
    await note.waitFor({ timeout: 60_000 });
    const long = draft.locator(".rich-text-long");
    await expect.poll(() => long.evaluate((e) => (e.shadowRoot ?? e).textContent ?? ""), { timeout: 60_000 }).toBe(await textOf(body));
    expect(await draft.getByRole("button", { name: "Edit" }).isDisabled()).toBe(true);
    expect(await long.getAttribute("contenteditable")).toBeNull();
    await draft.getByRole("button", { name: "Approve" }).click();
    await expect.poll(() => calls("approve_card")).toEqual([{ card_id: "long" }]);
    expect(await calls("edit_card")).toEqual([]);
    await view.close();
  });

  it("keeps the body the user sees when the card's body changes while it is open", async () => {
    const { draft, editor } = await open("<p>First body.</p>");
    const edit = draft.getByRole("button", { name: "Edit" });
    await expect.poll(() => edit.isEnabled(), { timeout: 60_000 }).toBe(true);
    const polls = async () => (await readStandIn(view)).calls.filter((c) => c.name === "get_morning_cards").length;
    const before = await polls();
    await view.evaluate(() => {
      const state = (window as unknown as { __standIn: { cards: { detail: { body_html: string } }[] } }).__standIn;
      state.cards = state.cards.map((c) => ({ ...c, detail: { ...c.detail, body_html: "<p>Second body, longer than the first.</p>" } }));
    });
    await expect.poll(polls, { timeout: 30_000 }).toBeGreaterThan(before + 1);
    await edit.click();
    await expect.poll(() => editor.getAttribute("contenteditable")).toBe("true");
    await editor.getByText("First body.").click();
    await view.keyboard.press("End");
    await view.keyboard.type(WORD);
    await draft.getByRole("button", { name: "Approve" }).click();
    await expect.poll(() => calls("approve_card")).toEqual([{ card_id: "long" }]);
    const [sent] = await calls("edit_card");
    expect(await textOf(sent.edited_detail!.body_html)).toBe(`First body.${WORD}`);
    await view.close();
  });

  it("Tab moves the focus out of the editor and leaves the text as it is", async () => {
    const body = "<p>Hello Ana,</p><p>Best, Sam</p>";
    const { draft, editor } = await open(body);
    const edit = draft.getByRole("button", { name: "Edit" });
    await expect.poll(() => edit.isEnabled(), { timeout: 60_000 }).toBe(true);
    await edit.click();
    await expect.poll(() => editor.getAttribute("contenteditable")).toBe("true");
    await editor.getByText("Best, Sam").click();
    await view.keyboard.press("Tab");
    expect(await view.evaluate(() => document.activeElement?.textContent)).toBe("Cancel");
    await view.keyboard.press("Shift+Tab");
    expect(await view.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Draft");
    await view.keyboard.press("Shift+Tab");
    // Read before approving: the next poll after it takes the card, and its editor, away.
    expect(await editor.innerHTML()).not.toContain("nesting");
    await draft.getByRole("button", { name: "Approve" }).click();
    await expect.poll(() => calls("approve_card")).toEqual([{ card_id: "long" }]);
    // An edit that changed nothing sends the body as it came.
    for (const sent of await calls("edit_card")) expect(sent.edited_detail!.body_html).toBe(body);
    await view.close();
  });
});

// A long file diff among many cards: its panes are reached with Tab, each by its name, draw a
// focus ring, and their keys scroll the diff itself, never the card list behind it.
describe("a long file diff in the morning surface", () => {
  it("keeps its keys: Tab reaches each named pane, Space and the arrows scroll the diff, not the list", async () => {
    const session = await servePage("brellwyn-long-diff-", { width: 1100, height: 800 });
    try {
      const view = await session.context.newPage();
      const lines = (tag: string) => Array.from({ length: 400 }, (_, i) => `const ${tag}${i} = ${i};`).join("\n");
      const at = (h: number) => new Date(Date.now() - h * 3_600_000).toISOString();
      const grounding = { model_version: "test", confidence: 0.5, as_of: "now", source_fact_ids: [] };
      const cards = [
        { id: "diff", action_class: "IRREVERSIBLE", created_at: at(0), status: "pending", summary: "A long diff", grounding, detail: { type: "file_diff", path: "src/big.ts", before: lines("a"), after: lines("b") } },
        ...Array.from({ length: 30 }, (_, i) => ({ id: `g${i}`, action_class: "READ", created_at: at(i + 1), status: "pending", summary: `Card ${i}`, grounding, detail: { type: "generic", content: "x" } })),
      ];
      await view.addInitScript(installStandIn, { kernelRecord: DEMO_RECORD, kernelDelayMs: 0, ready: true, cards });
      await view.goto(session.server.origin + "/");
      await view.locator('[data-card-id="diff"]').click();
      await view.locator(".cm-mergeView .cm-line").first().waitFor({ timeout: 60_000 });
      const named = () => view.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? "");
      for (let i = 0; i < 40 && (await named()) !== "Before: src/big.ts"; i++) await view.keyboard.press("Tab");
      expect(await named()).toBe("Before: src/big.ts");
      // The editor marks its focus a moment after the focus event, so wait for the ring.
      await expect
        .poll(() => view.evaluate(() => getComputedStyle(document.activeElement!.closest(".cm-editor")!).outlineStyle))
        .toBe("solid");
      await view.keyboard.press("Tab");
      expect(await named()).toBe("After: src/big.ts");
      const tops = () =>
        view.evaluate(() => [document.querySelector(".card-list")!.scrollTop, document.querySelector(".cm-mergeView")!.scrollTop]);
      const [list, diff] = await tops();
      await view.keyboard.press(" ");
      await expect.poll(async () => (await tops())[1]).toBeGreaterThan(diff);
      await view.keyboard.press("ArrowDown");
      await view.keyboard.press("PageDown");
      expect((await tops())[0]).toBe(list);
      expect((await readStandIn(view)).calls.filter((c) => c.name.endsWith("_card"))).toEqual([]);
    } finally {
      await session.close();
    }
  });
});
