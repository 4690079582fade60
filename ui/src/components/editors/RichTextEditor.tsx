import { useEffect, useRef } from "react";
import { BlockNoteViewRaw, useCreateBlockNote } from "@blocknote/react";
import "@blocknote/core/style.css";
import "@blocknote/react/style.css";
import "./editors.css";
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
  // switch between read-only and editable) is no change.
  const shown = useRef<string | null>(null);
  const replacing = useRef(false);
  const onChangeRef = useLatest(onChange);

  useEffect(() => {
    const html = value ?? "";
    if (html === lastReported.current) return;
    let current = true;
    void Promise.resolve()
      .then(() => editor.tryParseHTMLToBlocks(inertHtml(html)))
      .then((blocks) => {
        if (!current) return;
        replacing.current = true;
        try {
          editor.replaceBlocks(editor.document, blocks.length > 0 ? blocks : [{ type: "paragraph" }]);
        } finally {
          replacing.current = false;
        }
        shown.current = editor.blocksToHTMLLossy(editor.document);
      });
    return () => {
      current = false;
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
