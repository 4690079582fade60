import { inertHtml, inertNodes, openInertDocument, takenApart } from "./inertHtml";
import type { Steps } from "./tasks";

// What the editor holds smoothly, counted on the inert body as the editor will hold it: each
// character of text, and ELEMENT_WEIGHT for each element (paragraph, line break, span, cell, ...),
// whatever wraps them. The editor parses and lays out a body in one task and writes all of it out
// as HTML at each change, so its cost grows with both; past this a body is shown whole and
// read-only instead. Measured in the shell's own engine (bench/long_content) on an idle machine:
// the editor's load is one task, about 100 ms for a mail of paragraphs weighing 11 Ki and 7 ms
// more for each further Ki (a mail of lines broken by <br> costs less). At this weight it takes
// about 140 ms, within the 200 ms a task may take; at twice it, 250 ms.
export const EDIT_WEIGHT = 16 * 1024;
export const ELEMENT_WEIGHT = 64;
// Nesting past this depth is read-only too: the editor's cost for a block grows with its depth.
export const EDIT_DEPTH = 48;

// A body up to this much HTML is made inert in one step.
export const QUICK_CHARS = 16 * 1024;
// The read-only body is drawn in pieces of about this much HTML, each laid out only when on screen:
// a piece that comes on screen is laid out whole in one task, and mail text with mixed scripts and
// emoji costs WebKit several milliseconds a kilobyte to lay out.
export const PIECE_CHARS = 8 * 1024;
// A long body is written to the parser in parts of this much text, one a step.
export const WRITE_CHARS = 512 * 1024;
// Text made inert and cut in one step, about (a node's markup is counted as a little text): the
// sanitizer's cost is mostly per node, so a run of short paragraphs costs more than its length says.
const INERT_CHARS_A_STEP = 32 * 1024;
// Past about this much HTML cut out of one node, the rest of the node is cut in the next step.
const CUT_CHARS_A_STEP = 256 * 1024;

// A body as it is to be shown: the inert HTML for the editor, or, past what the editor holds, the
// same inert body cut for drawing read-only, each piece well-formed HTML of about PIECE_CHARS.
export type LoadedBody = { editable: true; html: string } | { editable: false; pieces: string[] };

const serialize = (node: Node): string => (node instanceof Element ? node.outerHTML : new XMLSerializer().serializeToString(node));

// The body from outside, made inert, measured and (past the limit) cut, a bounded piece of work
// between yields: parsed a part at a time into an inert document, made inert a run of its
// top-level nodes at a time, each run measured and cut as soon as it is inert. A huge element that
// holds most of the body (mail often comes wrapped whole in one) is taken apart: its tags, then
// its children in runs. A short body is all one step.
export function* loadBody(html: string): Steps<LoadedBody> {
  if (html.length <= QUICK_CHARS) {
    const cutter = new BodyCutter();
    const template = document.createElement("template");
    template.innerHTML = inertHtml(html);
    for (const node of Array.from(template.content.childNodes)) yield* cutter.add(node);
    return cutter.finish();
  }
  const parsed = openInertDocument();
  for (let at = 0; at < html.length; at += WRITE_CHARS) {
    parsed.write(html.slice(at, at + WRITE_CHARS));
    yield;
  }
  parsed.close();
  return yield* cutInertBody(parsed.body);
}

// The body of an inert document (nothing in it runs or loads) made inert, measured and cut, a run
// of its nodes a step.
export function* cutInertBody(body: HTMLElement): Steps<LoadedBody> {
  const doc = body.ownerDocument;
  const cutter = new BodyCutter();
  let run = doc.createElement("body");
  let size = 0;
  const inert = function* (): Steps<void> {
    if (!run.hasChildNodes()) return;
    for (const node of Array.from(inertNodes(run).childNodes)) yield* cutter.add(node);
    run = doc.createElement("body");
    size = 0;
    yield;
  };
  for (const unit of unitsOf(body, doc)) {
    if (unit instanceof Node) {
      const weight = costOf(unit);
      if (size > 0 && size + weight > INERT_CHARS_A_STEP) yield* inert();
      run.append(unit);
      size += weight;
      continue;
    }
    yield* inert();
    if (unit.open) yield* cutter.open(unit.open);
    else cutter.close();
    // A step for each element taken apart: a deep nesting is taken apart a level at a time.
    yield;
  }
  yield* inert();
  return cutter.finish();
}

// What a node costs the sanitizer, about, counted in characters: its text, and a little for each
// of its elements. The count stops once past a step's worth, all it is compared with: counting a
// huge node whole at each level of a deep nesting would cost its size once a level.
function costOf(node: Node): number {
  if (!(node instanceof Element)) return (node.textContent?.length ?? 0) + 64;
  // A walker, not the nodes' own properties, which a form's controls could shadow.
  const walker = node.ownerDocument.createTreeWalker(node, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT | NodeFilter.SHOW_CDATA_SECTION);
  let cost = 0;
  for (let at: Node | null = node; at && cost <= INERT_CHARS_A_STEP; at = walker.nextNode()) cost += at instanceof Text ? at.data.length : 64;
  return cost;
}

// The element's own tags as the sanitizer keeps them (an element only, its children apart), or
// null when it would not keep them as they are.
function inertShell(el: Element, doc: Document): Element | null {
  const body = doc.createElement("body");
  body.append(el.cloneNode(false));
  const kept = inertNodes(body);
  const shell = kept.firstChild;
  return kept.childNodes.length === 1 && shell instanceof Element && shell.localName === el.localName ? shell : null;
}

// The children of `parent` in order. One that can be taken apart and costs more than a step may
// take comes as its inert tags ({ open }), then its children the same way, then its close
// ({ open: null }). Each level is a cursor on a stack of its own: a generator for each would pass
// every node up through all the levels of a deep nesting, and a list of a level's children made at
// once (400,000 of them in a 10 MB mail of lines) took a long task of its own. The next sibling is
// read before a node is given, as the caller moves it out of the tree.
function* unitsOf(parent: Node, doc: Document): Generator<Node | { open: Element | null }, void, undefined> {
  const levels: { next: Node | null }[] = [{ next: parent.firstChild }];
  while (levels.length > 0) {
    const level = levels[levels.length - 1]!;
    const node = level.next;
    if (node === null) {
      levels.pop();
      if (levels.length > 0) yield { open: null };
      continue;
    }
    level.next = node.nextSibling;
    const shell = node instanceof Element && costOf(node) > INERT_CHARS_A_STEP && takenApart(node) ? inertShell(node, doc) : null;
    if (shell && node instanceof Element) {
      yield { open: shell };
      levels.push({ next: node.firstChild });
    } else yield node;
  }
}

// The depth of the deepest element in a node, the node itself counted.
function depthOf(node: Node): number {
  let deepest = 0;
  for (let child = node.firstChild; child; child = child.nextSibling) deepest = Math.max(deepest, depthOf(child));
  return deepest + (node instanceof Element ? 1 : 0);
}

// Measures an inert body given a node at a time (or a huge element as its tags around its
// children), keeping its HTML for the editor while it is within what the editor holds, and cuts
// it into pieces for drawing read-only as it goes.
export class BodyCutter {
  private weight = 0;
  // The HTML while the body fits the editor; null once it does not.
  private kept: string[] | null = [];
  private readonly pieces: string[] = [];
  private piece = "";
  // The elements given by open and not yet closed, outermost first, with whether each piece is
  // drawn inside a copy of it.
  private readonly around: { open: string; end: string; drawn: boolean }[] = [];
  private cut = 0;

  private measure(weight: number, depth: number, html: () => string): void {
    if (this.kept === null) return;
    this.weight += weight;
    if (this.weight > EDIT_WEIGHT || this.around.length + depth > EDIT_DEPTH) this.kept = null;
    else this.kept.push(html());
  }

  // Adds the next node. It yields each time about CUT_CHARS_A_STEP has been cut, which only a huge
  // node reaches: the caller may end the task there and go on in the next.
  *add(node: Node): Steps<void> {
    if (this.kept !== null) {
      const elements = node instanceof Element ? 1 + node.getElementsByTagName("*").length : 0;
      this.measure((node.textContent?.length ?? 0) + ELEMENT_WEIGHT * elements, depthOf(node), () => serialize(node));
    }
    for (const p of pieces(node, PIECE_CHARS)) {
      if (this.piece.length + p.length > PIECE_CHARS && this.piece !== "") this.endPiece();
      this.piece += p;
      yield* this.spend(p.length);
    }
  }

  // A huge element given as its tags, its children to come one at a time by add and then close:
  // it is drawn as copies of itself, each holding a run of its children. One that draws as nothing
  // of its own (a bare div or span) is not copied: a deep nesting of them, as forwarded mail has,
  // would give each piece hundreds of levels to lay out.
  *open(el: Element): Steps<void> {
    const [open, end] = tagsOf(el);
    this.measure(ELEMENT_WEIGHT, 1, () => open);
    if (this.piece !== "") this.endPiece();
    const bare = (el.localName === "div" || el.localName === "span") && !el.hasAttributes();
    this.around.push({ open, end, drawn: !bare });
    yield* this.spend(open.length);
  }

  close(): void {
    if (this.piece !== "") this.endPiece();
    const tags = this.around.pop();
    if (tags) this.kept?.push(tags.end);
  }

  // The piece drawn so far, in copies of the elements open around it.
  private endPiece(): void {
    const drawn = this.around.filter((tags) => tags.drawn);
    const open = drawn.map((tags) => tags.open).join("");
    const end = drawn.map((tags) => tags.end).reverse().join("");
    this.pieces.push(open + this.piece + end);
    this.piece = "";
  }

  private *spend(chars: number): Steps<void> {
    this.cut += chars;
    if (this.cut < CUT_CHARS_A_STEP) return;
    this.cut = 0;
    yield;
  }

  finish(): LoadedBody {
    if (this.kept !== null) return { editable: true, html: this.kept.join("") };
    if (this.piece !== "") this.endPiece();
    return { editable: false, pieces: [...this.pieces] };
  }
}

const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

// Where a run of text that starts at `from` may end at `end` or just before: between characters as
// the reader sees them, never inside a surrogate pair or an emoji sequence. When no character ends
// between the two, the run takes the one character across `end` whole.
export function characterEnd(text: string, from: number, end: number): number {
  if (end >= text.length) return text.length;
  const start = Math.max(from, end - 64);
  const stop = Math.min(text.length, end + 64);
  let before = from;
  for (const { index } of graphemes.segment(text.slice(start, stop))) {
    const at = start + index;
    if (at > end) return before > from ? before : at;
    if (at > from) before = at;
  }
  return before > from ? before : stop;
}

// Text escaped as the HTML serializer escapes it outside attributes.
const ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", "\u00a0": "&nbsp;" };
const escapeText = (text: string) => text.replace(/[&<>\u00a0]/g, (c) => ESCAPES[c] ?? c);

// A text as escaped runs of at most `limit` characters of HTML each (where a single character
// allows), cut at a space where there is one near the cut, and only between characters.
export function* escapedRuns(text: string, limit: number): Generator<string, void, undefined> {
  for (let at = 0; at < text.length; ) {
    for (let size = limit; ; ) {
      let end = Math.min(at + size, text.length);
      if (end < text.length) {
        const space = text.lastIndexOf(" ", end);
        if (space > at + size / 2) end = space + 1;
        else end = characterEnd(text, at, end);
      }
      const html = escapeText(text.slice(at, end));
      // Escapes make a run longer than its text: a run past the limit is taken again, shorter.
      if (html.length <= limit || size === 1 || end === characterEnd(text, at, at + 1)) {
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

// A node as HTML pieces of about `limit` each. A larger element is drawn as copies of itself,
// each holding a run of its content; a long text is cut at a space where there is one near the
// cut, so no single line is ever laid out whole. The pieces come one at a time, so a huge node's
// can be spread over steps.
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
