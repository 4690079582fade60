import { inertNodes, openInertDocument, takenApart } from "./inertHtml";

// HTML text past which a document is loaded in parts, one task each, so the page keeps answering.
// The editor's cost for a part grows with the document already in it, so the parts stay small.
export const PART_CHARS = 16 * 1024;
// What the editor holds at most. Past it the body is drawn read-only below the editor: the
// editor's work for each insert grows with all it holds, so a whole long body would cost the
// square of its length.
export const HEAD_CHARS = 128 * 1024;
// The read-only rest is drawn in pieces of about this much HTML, each laid out only when on screen.
export const TAIL_CHARS = 32 * 1024;
// A long body is written to the parser in parts of this much text, one a task.
export const WRITE_CHARS = 512 * 1024;
// Text made inert and cut in one task, about (a node's markup is counted as a little text): the
// sanitizer's cost is mostly per node, so a run of short paragraphs costs more than its length says.
const INERT_CHARS_A_TASK = 32 * 1024;
// Past about this much HTML cut out of one node, the rest of the node is cut in the next task.
const CUT_CHARS_A_TASK = 1024 * 1024;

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
  for (const node of Array.from(new DOMParser().parseFromString(html, "text/html").body.childNodes)) drain(splitter.add(node));
  return splitter.finish();
}

// A long body from outside, made inert and cut as splitBody cuts, a bounded piece of work between
// yields, so that a caller that ends a task at each yield keeps the page answering: the body is
// parsed a part at a time into an inert document, made inert a run of its top-level nodes at a
// time, and each run cut as soon as it is inert. A huge element that holds most of the body (mail
// often comes wrapped whole in one) is taken apart: its tags, then its children in runs.
export function* inertSplitBody(html: string): Generator<void, SplitBody, undefined> {
  const parsed = openInertDocument();
  for (let at = 0; at < html.length; at += WRITE_CHARS) {
    parsed.write(html.slice(at, at + WRITE_CHARS));
    yield;
  }
  parsed.close();
  const splitter = new BodySplitter();
  let run = parsed.createElement("body");
  let size = 0;
  const inert = function* (): Generator<void, void, undefined> {
    if (!run.hasChildNodes()) return;
    for (const node of Array.from(inertNodes(run).childNodes)) yield* splitter.add(node);
    run = parsed.createElement("body");
    size = 0;
    yield;
  };
  // For each element taken apart and not yet closed, whether its tags came through (they do, by
  // takenApart; had they not, its children would simply stand in its place).
  const kept: boolean[] = [];
  for (const unit of unitsOf(Array.from(parsed.body.childNodes))) {
    if (unit instanceof Node) {
      const weight = weightOf(unit);
      if (size > 0 && size + weight > INERT_CHARS_A_TASK) yield* inert();
      run.append(unit);
      size += weight;
      continue;
    }
    yield* inert();
    if (unit.open) {
      run.append(unit.open.cloneNode(false));
      const tags = inertNodes(run).firstChild;
      run = parsed.createElement("body");
      kept.push(tags instanceof Element);
      if (tags instanceof Element) yield* splitter.open(tags);
    } else if (kept.pop()) splitter.close();
  }
  yield* inert();
  return splitter.finish();
}

// What a node costs the sanitizer, about, counted in characters: its text, and a little for each
// of its elements.
function weightOf(node: Node): number {
  return (node.textContent?.length ?? 0) + 64 * (1 + (node instanceof Element ? node.getElementsByTagName("*").length : 0));
}

// The nodes in order. One that can be taken apart, is larger than a part (so tail in any case) and
// costs more than a task may take comes as its opening, then its children the same way, then its
// close ({ open: null }).
function* unitsOf(nodes: readonly Node[]): Generator<Node | { open: Element | null }, void, undefined> {
  for (const node of nodes) {
    if (node instanceof Element && (node.textContent?.length ?? 0) > PART_CHARS && weightOf(node) > INERT_CHARS_A_TASK && takenApart(node)) {
      yield { open: node };
      yield* unitsOf(Array.from(node.childNodes));
      yield { open: null };
    } else yield node;
  }
}

// Runs a cut's steps to their end in one go.
export function drain(steps: Generator<void, void, undefined>): void {
  for (let step = steps.next(); !step.done; step = steps.next());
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
  // The tags of the elements given by open and not yet closed, outermost first.
  private readonly around: [string, string][] = [];
  private cut = 0;

  // Adds the next node. It yields each time about CUT_CHARS_A_TASK has been cut, which only a huge
  // node reaches: the caller may end the task there and go on in the next.
  *add(node: Node): Generator<void, void, undefined> {
    const block = node instanceof Element && BLOCK_TAGS.has(node.tagName);
    // A node whose text alone is larger than a part is tail, found without writing all of it out.
    if (!this.inTail && (node.textContent?.length ?? 0) > PART_CHARS) this.inTail = true;
    if (!this.inTail) {
      const text = serialize(node);
      if (text.length > PART_CHARS || (block && this.head + text.length > HEAD_CHARS)) this.inTail = true;
      else {
        if (this.part.length + text.length > PART_CHARS && block) {
          this.parts.push(this.part);
          this.part = "";
        }
        this.part += text;
        this.head += text.length;
        return;
      }
    }
    for (const html of serializeInRuns(node, TAIL_CHARS)) {
      this.tail.push(html);
      yield* this.spend(html.length);
    }
    for (const p of pieces(node, TAIL_CHARS)) {
      if (this.piece.length + p.length > TAIL_CHARS && this.piece !== "") this.endPiece();
      this.piece += p;
      yield* this.spend(p.length);
    }
  }

  // A huge element given as its tags, its children to come one at a time by add and then close: it
  // is tail, and it is drawn as copies of itself, each holding a run of its children.
  *open(el: Element): Generator<void, void, undefined> {
    this.inTail = true;
    const [open, end] = tagsOf(el);
    this.tail.push(open);
    if (this.piece !== "") this.endPiece();
    this.around.push([open, end]);
    yield* this.spend(open.length);
  }

  close(): void {
    if (this.piece !== "") this.endPiece();
    const tags = this.around.pop();
    if (tags) this.tail.push(tags[1]);
  }

  // The piece drawn so far, in copies of the elements open around it.
  private endPiece(): void {
    this.tailPieces.push(this.around.map(([open]) => open).join("") + this.piece + this.around.map(([, end]) => end).reverse().join(""));
    this.piece = "";
  }

  private *spend(chars: number): Generator<void, void, undefined> {
    this.cut += chars;
    if (this.cut < CUT_CHARS_A_TASK) return;
    this.cut = 0;
    yield;
  }

  finish(): SplitBody {
    if (this.piece !== "") this.endPiece();
    return { parts: [...this.parts, this.part], tail: this.tail.join(""), tailPieces: [...this.tailPieces] };
  }
}

// Text escaped as the HTML serializer escapes it outside attributes.
const ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", "\u00a0": "&nbsp;" };
const escapeText = (text: string) => text.replace(/[&<>\u00a0]/g, (c) => ESCAPES[c] ?? c);

// A text as escaped runs of at most `limit` characters of HTML each (where a single character
// allows), cut at a space where there is one near the cut.
function* escapedRuns(text: string, limit: number): Generator<string, void, undefined> {
  for (let at = 0; at < text.length; ) {
    for (let size = limit; ; ) {
      let end = Math.min(at + size, text.length);
      if (end < text.length) {
        const space = text.lastIndexOf(" ", end);
        if (space > at + size / 2) end = space + 1;
      }
      const html = escapeText(text.slice(at, end));
      // Escapes make a run longer than its text: a run past the limit is taken again, shorter.
      if (html.length <= limit || size === 1) {
        yield html;
        at = end;
        break;
      }
      size = Math.max(1, Math.floor((size * limit) / html.length));
    }
  }
}

// An element's start and end tags, as its HTML writes them.
function tagsOf(el: Element): [string, string] {
  const shell = (el.cloneNode(false) as Element).outerHTML;
  const close = shell.lastIndexOf("</");
  return close > 0 ? [shell.slice(0, close), shell.slice(close)] : [shell, ""];
}

// A node's HTML in runs that join to exactly what the serializer writes for it, none written whole
// from a node whose text is past `limit`, so a huge node is written out a run at a time.
function* serializeInRuns(node: Node, limit: number): Generator<string, void, undefined> {
  if (node instanceof Text) {
    yield* escapedRuns(node.data, limit);
    return;
  }
  if (!(node instanceof Element) || node.childNodes.length === 0 || (node.textContent?.length ?? 0) <= limit) {
    yield serialize(node);
    return;
  }
  const [open, end] = tagsOf(node);
  yield open;
  for (const child of Array.from(node.childNodes)) yield* serializeInRuns(child, limit);
  yield end;
}

// A node as HTML pieces of about `limit` each. A larger element is drawn as copies of itself,
// each holding a run of its content; a long text is cut at a space where there is one near the
// cut, so no single line is ever laid out whole. The pieces come one at a time, so a huge node's
// can be spread over tasks.
function* pieces(node: Node, limit: number): Generator<string, void, undefined> {
  if (node instanceof Text) {
    yield* escapedRuns(node.data, limit);
    return;
  }
  // A node whose text is past the limit is larger than it, and is not written out whole.
  if (!(node instanceof Element) || node.childNodes.length === 0 || (node.textContent?.length ?? 0) <= limit) {
    const whole = serialize(node);
    if (whole.length <= limit || !(node instanceof Element) || node.childNodes.length === 0) {
      yield whole;
      return;
    }
  }
  const [open, end] = tagsOf(node);
  let run = "";
  for (const child of Array.from(node.childNodes))
    for (const p of pieces(child, limit)) {
      if (run.length + p.length > limit && run !== "") {
        yield open + run + end;
        run = "";
      }
      run += p;
    }
  if (run !== "") yield open + run + end;
}
