import { useEffect, useMemo, useRef } from "react";
import { BlockNoteViewRaw, useCreateBlockNote } from "@blocknote/react";
import "@blocknote/core/style.css";
import "@blocknote/react/style.css";
import "./editors.css";
import { indexBlockLookup, splitHtml } from "./largeDocuments";
import { inertHtml } from "./inertHtml";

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
  useMemo(() => indexBlockLookup(editor), [editor]);
  const lastReported = useRef<string | null>(null);
  // The document as HTML when last loaded or reported: an update that leaves it so (such as a
  // switch between read-only and editable) is no change. A document loaded in parts is not
  // written out for this (that would cost as much as the load): its version stands in.
  const shown = useRef<string | null>(null);
  const shownDoc = useRef<unknown>(null);
  const replacing = useRef(false);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;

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
      .then(() => splitHtml(inertHtml(html)))
      .then((parts) => {
        if (!current) return;
        const first = editor.tryParseHTMLToBlocks(parts[0] ?? "");
        load(() => editor.replaceBlocks(editor.document, first.length > 0 ? first : [{ type: "paragraph" }]));
        if (parts.length === 1) {
          shown.current = editor.blocksToHTMLLossy(editor.document);
          shownDoc.current = null;
          return;
        }
        shown.current = null;
        // The rest, a part a task, each after the last block so far.
        let last = first.at(-1)?.id;
        let next = 1;
        const step = () => {
          if (!current) return;
          const blocks = editor.tryParseHTMLToBlocks(parts[next++] ?? "");
          const ref = last;
          if (blocks.length > 0 && ref !== undefined) load(() => editor.insertBlocks(blocks, ref, "after"));
          last = blocks.at(-1)?.id ?? last;
          if (next < parts.length) timer = setTimeout(step, 0);
          else shownDoc.current = editor.prosemirrorState.doc;
        };
        timer = setTimeout(step, 0);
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
          const html = editor.blocksToHTMLLossy(editor.document);
          if (html === shown.current) return;
          shown.current = html;
          lastReported.current = html;
          onChangeRef.current(html);
        }}
      />
    </div>
  );
}
