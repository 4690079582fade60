// HTML text past which a document is loaded in parts, one task each, so the page keeps answering.
// The editor's cost for a part grows with the document already in it, so the parts stay small.
export const PART_CHARS = 16 * 1024;
// What the editor holds at most. Past it the body is drawn read-only below the editor: the
// editor's work for each insert grows with all it holds, so a whole long body would cost the
// square of its length.
export const HEAD_CHARS = 128 * 1024;
// The read-only rest is drawn in pieces of about this much HTML, each laid out only when on screen.
export const TAIL_CHARS = 32 * 1024;

const BLOCK_TAGS = new Set(["P", "DIV", "UL", "OL", "LI", "H1", "H2", "H3", "H4", "H5", "H6", "TABLE", "BLOCKQUOTE", "PRE", "HR", "SECTION", "ARTICLE", "HEADER", "FOOTER", "FIGURE"]);

export interface SplitBody {
  // The editable head, cut into parts between top-level blocks; at least one (maybe empty) part.
  parts: string[];
  // The inert HTML past the head, as it came, for an edit to carry on unchanged.
  tail: string;
  // The same tail cut for drawing: each piece well-formed HTML of about TAIL_CHARS.
  tailPieces: string[];
}

const serialize = (node: Node): string => (node instanceof Element ? node.outerHTML : new XMLSerializer().serializeToString(node));

// Inert HTML cut into an editable head of parts of about PART_CHARS, only between top-level block
// elements (so each part parses into the blocks the whole would have given), and a read-only tail:
// everything from the first top-level block that is larger than a part, or that would take the
// head past HEAD_CHARS. A body that fits is all head; a short text is one part.
export function splitBody(html: string): SplitBody {
  if (html.length <= PART_CHARS) return { parts: [html], tail: "", tailPieces: [] };
  const splitter = new BodySplitter();
  for (const node of Array.from(new DOMParser().parseFromString(html, "text/html").body.childNodes)) splitter.add(node);
  return splitter.finish();
}

// The same cut, given the body's top-level nodes one at a time, so it can be spread over tasks.
export class BodySplitter {
  private readonly parts: string[] = [];
  private part = "";
  private head = 0;
  private inTail = false;
  private readonly tail: string[] = [];
  private readonly tailPieces: string[] = [];
  private piece = "";

  add(node: Node): void {
    const text = serialize(node);
    const block = node instanceof Element && BLOCK_TAGS.has(node.tagName);
    if (!this.inTail && (text.length > PART_CHARS || (block && this.head + text.length > HEAD_CHARS))) this.inTail = true;
    if (!this.inTail) {
      if (this.part.length + text.length > PART_CHARS && block) {
        this.parts.push(this.part);
        this.part = "";
      }
      this.part += text;
      this.head += text.length;
      return;
    }
    this.tail.push(text);
    for (const p of pieces(node, TAIL_CHARS)) {
      if (this.piece.length + p.length > TAIL_CHARS && this.piece !== "") {
        this.tailPieces.push(this.piece);
        this.piece = "";
      }
      this.piece += p;
    }
  }

  finish(): SplitBody {
    const tailPieces = this.piece === "" ? this.tailPieces : [...this.tailPieces, this.piece];
    return { parts: [...this.parts, this.part], tail: this.tail.join(""), tailPieces };
  }
}

const ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;" };
const escapeText = (text: string) => text.replace(/[&<>]/g, (c) => ESCAPES[c] ?? c);

// A node as HTML pieces of about `limit` each. A larger element is drawn as copies of itself,
// each holding a run of its content; a long text is cut at a space where there is one near the
// cut, so no single line is ever laid out whole.
function pieces(node: Node, limit: number): string[] {
  if (node instanceof Text) {
    const text = node.data;
    if (text.length <= limit) return [escapeText(text)];
    const out: string[] = [];
    let at = 0;
    while (at < text.length) {
      let end = Math.min(at + limit, text.length);
      if (end < text.length) {
        const space = text.lastIndexOf(" ", end);
        if (space > at + limit / 2) end = space + 1;
      }
      out.push(escapeText(text.slice(at, end)));
      at = end;
    }
    return out;
  }
  const whole = serialize(node);
  if (whole.length <= limit || !(node instanceof Element) || node.childNodes.length === 0) return [whole];
  const shell = (node.cloneNode(false) as Element).outerHTML;
  const close = shell.lastIndexOf("</");
  const [open, end] = close > 0 ? [shell.slice(0, close), shell.slice(close)] : [shell, ""];
  const out: string[] = [];
  let run = "";
  for (const p of Array.from(node.childNodes).flatMap((child) => pieces(child, limit))) {
    if (run.length + p.length > limit && run !== "") {
      out.push(open + run + end);
      run = "";
    }
    run += p;
  }
  if (run !== "") out.push(open + run + end);
  return out;
}
