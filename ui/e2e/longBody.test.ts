// The long-body path in Chromium itself: the inert document's parser, and the body made inert a
// part at a time against the sanitizer in one pass. The two modules are bundled on their own and
// loaded into an empty page of a local origin, so nothing else runs beside them.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { build } from "vite";
import { MAIL_ATTACKS } from "../src/test/mailAttacks";
import { serveDist, type StaticServer } from "./server";
import { openBrowser, type BrowserSession } from "./session";

const UI_DIR = fileURLToPath(new URL("..", import.meta.url));

type InertModule = typeof import("../src/components/editors/inertHtml");
type SplitModule = typeof import("../src/components/editors/largeDocuments");
interface Loaded {
  inert: InertModule;
  split: SplitModule;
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
        entry: { inertHtml: "src/components/editors/inertHtml.ts", largeDocuments: "src/components/editors/largeDocuments.ts" },
        formats: ["es"],
      },
    },
  });
  await writeFile(join(out, "boot.js"), 'import * as inert from "./inertHtml.js";\nimport * as split from "./largeDocuments.js";\nwindow.__loaded = { inert, split };\n');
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

  it("made inert a part at a time gives what the sanitizer gives in one pass, an attack cut at a part's end included", async () => {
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
          // A paragraph of padding that ends the first part exactly `cut` characters into the attack.
          const body = `<p>${"x".repeat(split.WRITE_CHARS - cut - 7)}</p>${html}<p>end</p>`;
          const steps = split.inertSplitBody(body);
          let step = steps.next();
          let yields = 0;
          for (; !step.done; step = steps.next()) yields++;
          const { parts, tail } = step.value;
          const got = parts.join("") + tail;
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
      const { inert, split } = (window as unknown as { __loaded: Loaded }).__loaded;
      return Object.entries(bodies).map(([name, body]) => {
        const steps = split.inertSplitBody(body);
        let step = steps.next();
        for (; !step.done; step = steps.next());
        const got = step.value.parts.join("") + step.value.tail;
        const want = inert.inertHtml(body);
        let at = 0;
        while (at < got.length && got[at] === want[at]) at++;
        return { name, same: got === want, at, got: got.slice(Math.max(0, at - 40), at + 80), want: want.slice(Math.max(0, at - 40), at + 80) };
      });
    }, bodies);
    for (const r of results) expect(r.same ? "" : `${r.name} at ${r.at}: ${r.got} / ${r.want}`).toBe("");
    expect(await page.evaluate(() => "__pwned" in window || "__pwned" in document)).toBe(false);
    expect(outside).toEqual([]);
  });
});
