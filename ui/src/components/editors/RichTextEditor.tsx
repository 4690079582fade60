import { useEffect, useRef, useState } from "react";
import { BlockNoteViewRaw, useCreateBlockNote } from "@blocknote/react";
import "@blocknote/core/style.css";
import "@blocknote/react/style.css";
import "./editors.css";
import { loadBody } from "./largeDocuments";
import { NEW_TASK, runInTasks, type Steps } from "./tasks";
import { useLatest } from "../../hooks/useLatest";

// What the body is to the user: still loading (nothing can be edited yet), all in the editor, or
// past what the editor holds and shown whole, read-only.
export type BodyState = "loading" | "editable" | "read-only";

export interface RichTextEditorProps {
  value: string;
  onChange: (html: string) => void;
  readOnly?: boolean;
  className?: string;
  onBodyState?: (state: BodyState) => void;
}

// The body loaded last: the value it came from (or the editor's own HTML since, as reported), and
// either in the editor or as pieces drawn read-only.
type Loaded = { value: string; editable: true } | { value: string; editable: false; pieces: string[] };

// About how much of a read-only body's HTML is drawn in one task: each piece costs its style and
// boxes when drawn, even one laid out only later.
const DRAWN_CHARS_A_TASK = 64 * 1024;
// The pieces are drawn into a fixed frame: sections of groups of pieces. A section is laid out only
// near the screen, as a piece is; a group only keeps the top of the tree from growing with pieces.
const PIECES_A_GROUP = 16;
const GROUPS_A_SECTION = 8;

// A block editor that takes and gives HTML. The HTML is made inert first and then parsed into the
// editor's own schema, so scripts and event attributes in it never reach the page. Nothing can be
// edited until the whole body is in the editor, so a change is always of all of it; a body past
// what the editor holds is drawn whole, read-only, and never edited.
export default function RichTextEditor({ value, onChange, readOnly = false, className, onBodyState }: RichTextEditorProps) {
  const editor = useCreateBlockNote({ trailingBlock: false, domAttributes: { editor: { "aria-label": "Draft", tabindex: "0" } } });
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  // The HTML the editor holds as last loaded or reported: a value equal to it is no new body.
  const lastReported = useRef<string | null>(null);
  // The body as loaded, and the document it gave: a document equal to it again reports the body
  // as it came, not the editor's writing of it.
  const loadedValue = useRef("");
  const loadedDoc = useRef<{ eq(other: unknown): boolean } | null>(null);
  const replacing = useRef(false);
  const onChangeRef = useLatest(onChange);
  const onBodyStateRef = useLatest(onBodyState);
  const box = useRef<HTMLDivElement>(null);
  const longView = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const html = value ?? "";
    if (html === lastReported.current) return;
    lastReported.current = null;
    function* load(): Steps<Loaded> {
      const body = yield* loadBody(html);
      if (!body.editable) return { value: html, editable: false, pieces: body.pieces };
      // Parsing and laying out the body is the one large step: a task of its own.
      yield NEW_TASK;
      const blocks = editor.tryParseHTMLToBlocks(body.html);
      replacing.current = true;
      try {
        editor.replaceBlocks(editor.document, blocks.length > 0 ? blocks : [{ type: "paragraph" }]);
      } finally {
        replacing.current = false;
      }
      loadedDoc.current = editor.prosemirrorState.doc;
      return { value: html, editable: true };
    }
    return runInTasks(load(), (next) => {
      lastReported.current = html;
      loadedValue.current = html;
      if (!next.editable) loadedDoc.current = null;
      setLoaded(next);
    });
  }, [editor, value]);

  // A read-only body's pieces, a few a task, each laid out only when near the screen. They are
  // drawn in a tree of their own, out of reach of the page's style rules: with the editor's rules
  // that use :has(), WebKit goes over every piece already drawn at each piece added, so a long
  // body took seconds a task. Within it, the pieces go into a frame made first, whose sections
  // stand in with the height of their pieces until near the screen: added one after another at
  // the top of the tree, each piece again cost WebKit work over all those before it, and a 10 MB
  // body took a minute and a half to draw. (Groups laid out only near the screen as well made a
  // deeply nested body slower: each piece of it is hundreds of levels deep.)
  useEffect(() => {
    const host = longView.current;
    if (!host || !loaded || loaded.editable) return;
    const view = host.shadowRoot ?? host.attachShadow({ mode: "open" });
    view.adoptedStyleSheets = [longBodySheet()];
    view.replaceChildren();
    const { pieces } = loaded;
    function* draw(): Steps<void> {
      const heights = pieces.map(standInHeight);
      const groups: HTMLElement[] = [];
      const sections: HTMLElement[] = [];
      for (let from = 0; from < pieces.length; from += PIECES_A_GROUP) {
        if (groups.length % GROUPS_A_SECTION === 0) sections.push(section(heights, from, from + PIECES_A_GROUP * GROUPS_A_SECTION));
        const group = document.createElement("div");
        sections[sections.length - 1]!.append(group);
        groups.push(group);
      }
      view.append(...sections);
      for (let at = 0; at < pieces.length; ) {
        // A task's pieces all go into one group.
        const group = Math.floor(at / PIECES_A_GROUP);
        const end = Math.min(pieces.length, (group + 1) * PIECES_A_GROUP);
        const batch: HTMLElement[] = [];
        for (let chars = 0; at < end && (batch.length === 0 || chars + pieces[at]!.length <= DRAWN_CHARS_A_TASK); at++) {
          chars += pieces[at]!.length;
          batch.push(piece(pieces[at]!, heights[at]!));
        }
        groups[group]!.append(...batch);
        yield NEW_TASK;
      }
    }
    return runInTasks(draw(), () => undefined);
  }, [loaded]);

  // The whole body is in place once what was loaded is what is asked for (or what the editor
  // itself reported since).
  const inPlace = loaded !== null && loaded.value === (value ?? "");
  const state: BodyState = !inPlace ? "loading" : loaded.editable ? "editable" : "read-only";
  useEffect(() => onBodyStateRef.current?.(state), [state, onBodyStateRef]);

  // Tab and Shift+Tab move the focus on, out of the editor; they never indent or change the text.
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Tab" && !event.ctrlKey && !event.altKey && !event.metaKey) event.stopPropagation();
    };
    el.addEventListener("keydown", onKey, true);
    return () => el.removeEventListener("keydown", onKey, true);
  }, []);

  const showEditor = loaded === null || loaded.editable;
  return (
    <div
      ref={box}
      className={["rich-text-editor", className].filter(Boolean).join(" ")}
      aria-busy={state === "loading"}
      // While it is meant for editing, keys pressed in it stay with it, even before the body is in.
      {...(readOnly ? {} : { "data-own-keys": "" })}
    >
      {showEditor ? (
        <BlockNoteViewRaw
          editor={editor}
          editable={!readOnly && state === "editable"}
          theme="light"
          formattingToolbar={false}
          linkToolbar={false}
          slashMenu={false}
          sideMenu={false}
          filePanel={false}
          tableHandles={false}
          emojiPicker={false}
          comments={false}
          onChange={() => {
            // Loading a body is not an edit of the user's.
            if (replacing.current) return;
            const doc = loadedDoc.current;
            const html = doc?.eq(editor.prosemirrorState.doc) ? loadedValue.current : editor.blocksToHTMLLossy(editor.document);
            if (html === lastReported.current) return;
            lastReported.current = html;
            setLoaded((l) => (l && l.editable ? { value: html, editable: true } : l));
            onChangeRef.current(html);
          }}
        />
      ) : (
        // A box of its own that scrolls by its own keys, so the line under it and Approve stay near.
        <div ref={longView} className="rich-text-long" role="document" aria-label="Draft" aria-readonly="true" tabIndex={0} data-own-keys="" />
      )}
    </div>
  );
}

// What the read-only body's own tree is drawn with: the box's text settings come from the box.
let longSheet: CSSStyleSheet | null = null;
function longBodySheet(): CSSStyleSheet {
  if (!longSheet) {
    longSheet = new CSSStyleSheet();
    longSheet.replaceSync(".rich-text-section, .rich-text-piece { content-visibility: auto; } p { margin: 0; padding: 3px 0; }");
  }
  return longSheet;
}

// The height a piece of this HTML stands in with until it is near the screen, about its text's.
const standInHeight = (html: string) => Math.max(20, Math.ceil(html.length / 90) * 20);

// One piece of a read-only body: inert HTML, given a height to stand in for it until it is near
// the screen, so a long body costs layout only where it is looked at.
function piece(html: string, height: number): HTMLElement {
  const el = document.createElement("div");
  el.className = "rich-text-piece";
  el.style.containIntrinsicSize = `auto ${height}px`;
  el.innerHTML = html;
  return el;
}

// The section of pieces `from` to `to` (not included), laid out only when near the screen,
// standing in with their heights until then.
function section(heights: number[], from: number, to: number): HTMLElement {
  const el = document.createElement("div");
  el.className = "rich-text-section";
  let height = 0;
  for (let i = from; i < Math.min(to, heights.length); i++) height += heights[i]!;
  el.style.containIntrinsicSize = `auto ${height}px`;
  return el;
}
