import { useEffect, useRef } from "react";
import { BlockNoteViewRaw, useCreateBlockNote } from "@blocknote/react";
import "@blocknote/core/style.css";
import "@blocknote/react/style.css";
import "./editors.css";
import { inertSplitBody, PART_CHARS, splitBody, type SplitBody } from "./largeDocuments";
import { inertHtml } from "./inertHtml";
import { useLatest } from "../../hooks/useLatest";

export interface RichTextEditorProps {
  value: string;
  onChange: (html: string) => void;
  readOnly?: boolean;
  className?: string;
}

// A block editor that takes and gives HTML. The HTML is made inert first and then parsed into the
// editor's own schema, so scripts and event attributes in it never reach the page.
export default function RichTextEditor({ value, onChange, readOnly = false, className }: RichTextEditorProps) {
  const editor = useCreateBlockNote({ trailingBlock: false });
  const lastReported = useRef<string | null>(null);
  // The document as HTML when last loaded or reported: an update that leaves it so (such as a
  // switch between read-only and editable) is no change. A document loaded in parts is not
  // written out for this (that would cost as much as the load): its version stands in.
  const shown = useRef<string | null>(null);
  const shownDoc = useRef<unknown>(null);
  const replacing = useRef(false);
  const onChangeRef = useLatest(onChange);
  // The inert HTML past what the editor holds, drawn read-only below it; an edit sends it on as it is.
  const tail = useRef("");
  const tailView = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const html = value ?? "";
    if (html === lastReported.current) return;
    let current = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const load = (apply: () => void) => {
      replacing.current = true;
      try {
        apply();
      } finally {
        replacing.current = false;
      }
    };
    // Each step is a task of its own: a long body is parsed a part at a time (inert, nothing in it
    // runs or loads), made inert a run of nodes at a time (a huge element as its tags and its
    // children) and cut as it goes; then the editor takes the head a part a task, and the tail is
    // drawn a few pieces a task.
    let steps: (() => void)[] = [];
    const run = () => {
      if (!current) return;
      steps.shift()?.();
      if (steps.length > 0) timer = setTimeout(run, 0);
    };
    const show = ({ parts, tail: rest, tailPieces }: SplitBody) => {
      tail.current = rest;
      tailView.current?.replaceChildren();
      let last: string | undefined;
      parts.forEach((part, i) =>
        steps.push(() => {
          const blocks = editor.tryParseHTMLToBlocks(part);
          if (i === 0) load(() => editor.replaceBlocks(editor.document, blocks.length > 0 ? blocks : [{ type: "paragraph" }]));
          else if (blocks.length > 0 && last !== undefined) {
            const ref = last;
            load(() => editor.insertBlocks(blocks, ref, "after"));
          }
          last = blocks.at(-1)?.id ?? last ?? editor.document.at(-1)?.id;
          // A short document is written out to tell a real edit from a reload; a long one is not
          // (that would cost as much as the load): its version stands in.
          if (parts.length === 1) {
            shown.current = editor.blocksToHTMLLossy(editor.document);
            shownDoc.current = null;
          } else if (i === parts.length - 1) shownDoc.current = editor.prosemirrorState.doc;
          else {
            shown.current = null;
            shownDoc.current = null;
          }
        }),
      );
      for (let at = 0; at < tailPieces.length; at += TAIL_PIECES_A_TASK) {
        const run = tailPieces.slice(at, at + TAIL_PIECES_A_TASK);
        steps.push(() => tailView.current?.append(...run.map(tailPiece)));
      }
    };
    if (html.length <= PART_CHARS) steps.push(() => show(splitBody(inertHtml(html))));
    else {
      const loading = inertSplitBody(html);
      // Its steps are small, so a task takes as many as fit in LOAD_MS_A_TASK: a task for each
      // would spend most of the time waiting between tasks.
      const next = () => {
        const until = performance.now() + LOAD_MS_A_TASK;
        let step = loading.next();
        while (!step.done && performance.now() < until) step = loading.next();
        if (step.done) show(step.value);
        else steps.push(next);
      };
      steps.push(next);
    }
    timer = setTimeout(run, 0);
    return () => {
      current = false;
      steps = [];
      clearTimeout(timer);
    };
  }, [editor, value]);

  return (
    <div className={["rich-text-editor", className].filter(Boolean).join(" ")}>
      <BlockNoteViewRaw
        editor={editor}
        editable={!readOnly}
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
          // Loading a new value is not an edit of the user's.
          if (replacing.current) return;
          if (shownDoc.current !== null && editor.prosemirrorState.doc === shownDoc.current) return;
          const head = editor.blocksToHTMLLossy(editor.document);
          if (head === shown.current) return;
          shown.current = head;
          const html = head + tail.current;
          lastReported.current = html;
          onChangeRef.current(html);
        }}
      />
      <div ref={tailView} className="rich-text-tail" />
    </div>
  );
}

const TAIL_PIECES_A_TASK = 8;
// How long a task of a long body's loading goes on taking steps, about (one step is far shorter).
const LOAD_MS_A_TASK = 30;

// One piece of the read-only tail: inert HTML, given a height to stand in for it until it is near
// the screen, so a long tail costs layout only where it is looked at.
function tailPiece(html: string): HTMLElement {
  const el = document.createElement("div");
  el.className = "rich-text-tail-piece";
  el.style.containIntrinsicSize = `auto ${Math.max(20, Math.ceil(html.length / 90) * 20)}px`;
  el.innerHTML = html;
  return el;
}
