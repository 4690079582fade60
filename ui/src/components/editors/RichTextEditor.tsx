import { useEffect, useRef } from "react";
import { BlockNoteViewRaw, useCreateBlockNote } from "@blocknote/react";
import "@blocknote/core/style.css";
import "@blocknote/react/style.css";
import "./editors.css";
import { splitBody } from "./largeDocuments";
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
    void Promise.resolve()
      .then(() => splitBody(inertHtml(html)))
      .then(({ parts, tail: rest, tailPieces }) => {
        if (!current) return;
        tail.current = rest;
        tailView.current?.replaceChildren();
        const first = editor.tryParseHTMLToBlocks(parts[0] ?? "");
        load(() => editor.replaceBlocks(editor.document, first.length > 0 ? first : [{ type: "paragraph" }]));
        if (parts.length === 1) {
          shown.current = editor.blocksToHTMLLossy(editor.document);
          shownDoc.current = null;
        } else {
          shown.current = null;
          shownDoc.current = null;
        }
        // The rest of the head a part a task, each after the last block so far; then the tail,
        // a few pieces a task, each laid out only once it is on screen.
        let last = first.at(-1)?.id;
        let next = 1;
        let piece = 0;
        const step = () => {
          if (!current) return;
          if (next < parts.length) {
            const blocks = editor.tryParseHTMLToBlocks(parts[next++] ?? "");
            const ref = last;
            if (blocks.length > 0 && ref !== undefined) load(() => editor.insertBlocks(blocks, ref, "after"));
            last = blocks.at(-1)?.id ?? last;
            if (next === parts.length) shownDoc.current = editor.prosemirrorState.doc;
          } else {
            const view = tailView.current;
            for (const end = Math.min(piece + TAIL_PIECES_A_TASK, tailPieces.length); view && piece < end; piece++) view.append(tailPiece(tailPieces[piece] ?? ""));
          }
          if (next < parts.length || piece < tailPieces.length) timer = setTimeout(step, 0);
        };
        if (next < parts.length || piece < tailPieces.length) timer = setTimeout(step, 0);
      });
    return () => {
      current = false;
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

// One piece of the read-only tail: inert HTML, given a height to stand in for it until it is near
// the screen, so a long tail costs layout only where it is looked at.
function tailPiece(html: string): HTMLElement {
  const el = document.createElement("div");
  el.className = "rich-text-tail-piece";
  el.style.containIntrinsicSize = `auto ${Math.max(20, Math.ceil(html.length / 90) * 20)}px`;
  el.innerHTML = html;
  return el;
}
