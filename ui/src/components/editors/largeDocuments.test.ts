import { BodySplitter, drain, HEAD_CHARS, PART_CHARS, TAIL_CHARS, splitBody } from "./largeDocuments";

const para = (i: number, words = 10) => `<p>Paragraph ${i}: ${"word ".repeat(words).trim()} <b>end</b>.</p>`;
const paras = (n: number, words = 10) => Array.from({ length: n }, (_, i) => para(i, words)).join("");

// The text a piece of HTML shows, blocks apart.
function blocksOf(html: string): string[] {
  const template = document.createElement("template");
  template.innerHTML = html;
  return Array.from(template.content.children, (el) => el.outerHTML);
}

describe("splitBody", () => {
  const huge = `<p>${"word ".repeat(Math.ceil((PART_CHARS * 4) / 5))}</p>`;
  const rows = [
    { name: "a short mail is one part and no tail", html: para(0), headBlocks: 1, tailed: false },
    { name: "a mail under the head budget is all head, in several parts", html: paras(Math.floor(HEAD_CHARS / para(9999).length)), headBlocks: Math.floor(HEAD_CHARS / para(9999).length), tailed: false },
    { name: "a mail past the head budget keeps a head within it and the rest as tail", html: paras(Math.ceil((HEAD_CHARS * 3) / para(0).length)), headBlocks: -1, tailed: true },
    { name: "a block larger than a part ends the head, and what follows it stays behind it", html: paras(5) + huge + paras(3), headBlocks: 5, tailed: true },
    { name: "a body that is one huge block leaves the editor an empty head", html: huge, headBlocks: 0, tailed: true },
    {
      // Written out a run at a time, and still exactly as the serializer writes it.
      name: "a huge block with escaped text and a huge element inside it goes to the tail unchanged",
      html: `<div dir="rtl">${"a &amp; b&nbsp;&lt;c&gt; ".repeat(TAIL_CHARS / 8)}<b>${"word ".repeat(TAIL_CHARS / 2)}</b><br>end</div>${paras(3)}`,
      headBlocks: 0,
      tailed: true,
    },
  ];

  it.each(rows)("$name", ({ html, headBlocks, tailed }) => {
    const { parts, tail, tailPieces } = splitBody(html);
    // Nothing lost, nothing moved: the head's parts and then the tail give back the body.
    expect(parts.join("") + tail).toBe(html);
    for (const part of parts) expect(part.length).toBeLessThanOrEqual(PART_CHARS);
    expect(parts.join("").length).toBeLessThanOrEqual(HEAD_CHARS);
    // Parts break only between blocks: each part is whole blocks.
    for (const part of parts) expect(blocksOf(part).join("")).toBe(part);
    if (headBlocks >= 0) expect(blocksOf(parts.join(""))).toHaveLength(headBlocks);
    expect(tail !== "").toBe(tailed);
    // The pieces drawn show the tail's text in order, none much past its size.
    const drawn = document.createElement("template");
    drawn.innerHTML = tailPieces.join("");
    const original = document.createElement("template");
    original.innerHTML = tail;
    expect(drawn.content.textContent).toBe(original.content.textContent);
    for (const piece of tailPieces) expect(piece.length).toBeLessThanOrEqual(TAIL_CHARS + 64);
  });

  it("draws a huge paragraph as copies of it, cut at spaces, with its markup escaped", () => {
    const text = "a<b & c ".repeat(Math.ceil((TAIL_CHARS * 3) / 8));
    const { parts, tailPieces } = splitBody(`<p dir="rtl">${text.replace(/&/g, "&amp;").replace(/</g, "&lt;")}</p>`);
    expect(parts).toEqual([""]);
    expect(tailPieces.length).toBeGreaterThan(2);
    const texts = tailPieces.map((piece) => {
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

  it("cuts a huge element given as its tags around its children as it cuts the element given whole", () => {
    const html = `${paras(3)}<div dir="ltr"><h1>Title</h1>${paras(Math.ceil((TAIL_CHARS * 3) / para(0).length))}<blockquote>${paras(2)}</blockquote></div>${paras(2)}`;
    const body = new DOMParser().parseFromString(html, "text/html").body;
    const splitter = new BodySplitter();
    for (const node of Array.from(body.childNodes)) {
      if (!(node instanceof HTMLDivElement)) drain(splitter.add(node));
      else {
        drain(splitter.open(node.cloneNode(false) as Element));
        for (const child of Array.from(node.childNodes)) drain(splitter.add(child));
        splitter.close();
      }
    }
    const apart = splitter.finish();
    const whole = splitBody(html);
    expect(apart.parts).toEqual(whole.parts);
    expect(apart.tail).toBe(whole.tail);
    const text = (pieces: string[]) => {
      const drawn = document.createElement("template");
      drawn.innerHTML = pieces.join("");
      return drawn.content.textContent;
    };
    expect(text(apart.tailPieces)).toBe(text(whole.tailPieces));
    // The wrapper's part is drawn as copies of it, none much past a piece's size.
    const copies = apart.tailPieces.filter((piece) => piece.startsWith('<div dir="ltr">'));
    expect(copies.length).toBeGreaterThan(2);
    for (const piece of apart.tailPieces) expect(piece.length).toBeLessThanOrEqual(TAIL_CHARS + 64);
  });
});
