import { inertHtml } from "./inertHtml";
import { characterEnd, cutInertBody, EDIT_DEPTH, EDIT_WEIGHT, ELEMENT_WEIGHT, loadBody, type LoadedBody, PIECE_CHARS, QUICK_CHARS } from "./largeDocuments";
import { drain } from "./tasks";

const para = (i: number) => `<p>Paragraph ${i}: the shipment left the warehouse, says <b>Ana</b>.</p>`;
const paras = (n: number) => Array.from({ length: n }, (_, i) => para(i)).join("");
// What one paragraph weighs: its text and its two elements.
const PARA_WEIGHT = "Paragraph 0: the shipment left the warehouse, says Ana.".length + 2 * ELEMENT_WEIGHT;
const fit = Math.floor(EDIT_WEIGHT / (PARA_WEIGHT + 2));
const past = Math.ceil(EDIT_WEIGHT / PARA_WEIGHT) + 10;
const nested = (depth: number) => "<div>".repeat(depth) + "deep" + "</div>".repeat(depth);
// Multi-byte text with no space in it, so every cut falls between its characters: pairs, a skin
// tone, a family joined by joiners, a combining accent, a flag.
const EMOJI = "😀👍🏽👩‍👩‍👧é中🇩🇪";

// A body as the editor's loading takes it; a short one the quick way, a long one cut from a parsed
// body (the inert document's parser is checked in the browser tests: jsdom's is not the engine's).
function load(html: string): LoadedBody {
  if (html.length <= QUICK_CHARS) return drain(loadBody(html));
  return drain(cutInertBody(new DOMParser().parseFromString(html, "text/html").body));
}

const textOf = (html: string) => {
  const template = document.createElement("template");
  template.innerHTML = html;
  return template.content.textContent ?? "";
};
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });
// Whether two runs meet between characters, as a reader sees them.
const meetBetweenCharacters = (a: string, b: string) => {
  const end = a.slice(-16);
  return [...graphemes.segment(end + b.slice(0, 16))].some((s) => s.index === end.length);
};

describe("loadBody", () => {
  const rows: { name: string; html: string; editable: boolean }[] = [
    { name: "an empty body is editable", html: "", editable: true },
    { name: "a body of white space only is editable as it is", html: " \n\t ", editable: true },
    { name: "invalid markup comes through as the parser mends it", html: "<p><b>unclosed <i>tags</p></div><p>after", editable: true },
    { name: "paragraphs within what the editor holds are all editable", html: paras(fit), editable: true },
    { name: "paragraphs past it are read-only", html: paras(past), editable: false },
    { name: "one wrapping element counts by what it holds", html: `<div dir="ltr">${paras(past)}</div>`, editable: false },
    { name: "a wrapping element within the limit stays editable", html: `<div dir="ltr">${paras(fit - 1)}</div>`, editable: true },
    { name: "a table counts by its cells", html: `<table><tbody>${"<tr><td>cell</td><td>cell</td></tr>".repeat(Math.ceil(EDIT_WEIGHT / (8 + 3 * ELEMENT_WEIGHT)))}</tbody></table>`, editable: false },
    // One block of short lines: few characters, but each line break is a node of the editor's.
    { name: "lines broken inside one block count each break", html: `<p>${"x<br>".repeat(Math.ceil(EDIT_WEIGHT / ELEMENT_WEIGHT))}</p>`, editable: false },
    { name: "a run of spans in one block counts each span", html: `<p>${"<span>x</span>".repeat(Math.ceil(EDIT_WEIGHT / ELEMENT_WEIGHT))}</p>`, editable: false },
    { name: "nesting to the editor's depth is editable", html: nested(EDIT_DEPTH), editable: true },
    { name: "nesting past it is read-only, however short", html: nested(EDIT_DEPTH + 1), editable: false },
    { name: "500-deep nesting is read-only", html: nested(500) + paras(3), editable: false },
    { name: "a body that weighs what the editor holds is editable", html: `<p>${"x".repeat(EDIT_WEIGHT - ELEMENT_WEIGHT)}</p>`, editable: true },
    { name: "one character more is read-only", html: `<p>${"x".repeat(EDIT_WEIGHT - ELEMENT_WEIGHT + 1)}</p>`, editable: false },
    { name: "multi-byte text and emoji at every cut", html: `<p dir="rtl">${EMOJI.repeat(Math.ceil((PIECE_CHARS * 4) / EMOJI.length))}</p>`, editable: false },
    { name: "escaped text and a huge element inside a huge block", html: `<div>${"a &amp; b&nbsp;&lt;c&gt; ".repeat(PIECE_CHARS / 4)}<b>${"word ".repeat(PIECE_CHARS)}</b><br>end</div>${paras(3)}`, editable: false },
    { name: "a short body with hostile markup", html: '<p onclick="x()">hi<script>alert(1)</script><img src="https://t.example/p.png"></p>', editable: true },
  ];

  it.each(rows)("$name", ({ html, editable }) => {
    const body = load(html);
    const inert = inertHtml(html);
    expect(body.editable).toBe(editable);
    if (body.editable) {
      // The editor gets the whole body, made inert, byte for byte.
      expect(body.html).toBe(inert);
      return;
    }
    // Read-only: the pieces show all of the inert body's text in order, not a character lost or
    // moved, none much past its size, and each cut between two characters.
    expect(body.pieces.map(textOf).join("")).toBe(textOf(inert));
    const texts = body.pieces.map(textOf);
    for (const [i, piece] of body.pieces.entries()) {
      expect(piece.length).toBeLessThanOrEqual(PIECE_CHARS + 64);
      expect(LONE_SURROGATE.test(piece)).toBe(false);
      if (i > 0 && texts[i - 1] !== "" && texts[i] !== "") expect(meetBetweenCharacters(texts[i - 1]!, texts[i]!)).toBe(true);
    }
  });

  it("draws a huge paragraph as copies of it, cut at spaces, with its markup escaped", () => {
    const text = "a<b & c ".repeat(Math.ceil((PIECE_CHARS * 3) / 8));
    const body = load(`<p dir="rtl">${text.replace(/&/g, "&amp;").replace(/</g, "&lt;")}</p>`);
    if (body.editable) throw new Error("a huge paragraph is editable");
    expect(body.pieces.length).toBeGreaterThan(2);
    const texts = body.pieces.map((piece) => {
      const template = document.createElement("template");
      template.innerHTML = piece;
      const [p, ...others] = Array.from(template.content.children);
      expect(others).toEqual([]);
      expect(p?.outerHTML.startsWith('<p dir="rtl">')).toBe(true);
      return p?.textContent ?? "";
    });
    expect(texts.join("")).toBe(text);
    for (const t of texts.slice(0, -1)) expect(t.endsWith(" ")).toBe(true);
  });

  it("takes a long body nested deep apart a level a step, its text whole and in order", () => {
    const html = "<div>".repeat(500) + paras(past * 3) + "</div>".repeat(500);
    const steps = cutInertBody(new DOMParser().parseFromString(html, "text/html").body);
    let yields = 0;
    let step = steps.next();
    for (; !step.done; step = steps.next()) yields++;
    const body = step.value;
    if (body.editable) throw new Error("a 500-deep body is editable");
    expect(body.pieces.map(textOf).join("")).toBe(textOf(inertHtml(html)));
    // Each level opened and each closed is a step of its own.
    expect(yields).toBeGreaterThanOrEqual(1000);
    // Bare wrappers draw as nothing of their own and are not copied around each piece.
    for (const piece of body.pieces) expect(piece.startsWith("<p>")).toBe(true);
  });

  it("draws each piece of a long body inside copies of the elements around it that show", () => {
    const html = `<blockquote dir="ltr"><div><blockquote>${paras(past * 3)}</blockquote></div></blockquote>`;
    const body = load(html);
    if (body.editable) throw new Error("a long quote is editable");
    expect(body.pieces.length).toBeGreaterThan(2);
    for (const piece of body.pieces) {
      expect(piece.startsWith('<blockquote dir="ltr"><blockquote><p>')).toBe(true);
      expect(piece.endsWith("</p></blockquote></blockquote>")).toBe(true);
    }
    expect(body.pieces.map(textOf).join("")).toBe(textOf(inertHtml(html)));
  });

  it.each([
    ["a pair", "ab😀cd", 3, 2],
    ["a skin tone after its hand", "a👍🏽b", 3, 1],
    ["a family of joined people", "a👩‍👩‍👧b", 4, 1],
    ["a combining accent", "ae\u0301b", 2, 1],
    ["a flag's two letters", "a🇩🇪b", 3, 1],
    ["one character longer than the run", "😀😀", 1, 2],
  ])("cuts between characters: %s", (_, text, end, expected) => {
    expect(characterEnd(text, 0, end)).toBe(expected);
  });
});
