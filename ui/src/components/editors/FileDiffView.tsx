import { useEffect, useRef } from "react";
import { MergeView } from "@codemirror/merge";
import { EditorState, type Extension } from "@codemirror/state";
import { EditorView, lineNumbers } from "@codemirror/view";
import { defaultHighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { loadLanguage } from "./languages";
import "./editors.css";

export interface FileDiffViewProps {
  before: string;
  after: string;
  language?: string;
  readOnly?: boolean;
  height?: number;
  className?: string;
}

const theme = EditorView.theme(
  {
    "&": { fontSize: "12px", backgroundColor: "#FFFFFF", color: "#0F172A" },
    ".cm-scroller": { fontFamily: "var(--font-mono)", lineHeight: "1.5" },
    ".cm-gutters": { backgroundColor: "#F8FAFC", color: "#94A3B8", borderRight: "1px solid #E2E8F0" },
  },
  { dark: false },
);

// A large diff gives up on finding the smallest change set rather than stall the page.
const DIFF_CONFIG = { scanLimit: 2000, timeout: 250 };

function paneExtensions(language: Extension, readOnly: boolean): Extension[] {
  return [
    lineNumbers(),
    EditorView.lineWrapping,
    syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
    theme,
    language,
    EditorState.readOnly.of(readOnly),
    EditorView.editable.of(!readOnly),
  ];
}

// A side-by-side diff: before on the left, after on the right. The editors measure themselves
// whenever their box changes size, so the panes follow the column's width.
export default function FileDiffView({
  before,
  after,
  language = "plaintext",
  readOnly = true,
  height = 280,
  className,
}: FileDiffViewProps) {
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const parent = box.current;
    if (!parent) return;
    let view: MergeView | null = null;
    let resized: ResizeObserver | null = null;
    let current = true;
    void loadLanguage(language).then((lang) => {
      if (!current) return;
      view = new MergeView({
        a: { doc: before ?? "", extensions: paneExtensions(lang, true) },
        b: { doc: after ?? "", extensions: paneExtensions(lang, readOnly) },
        parent,
        gutter: true,
        highlightChanges: true,
        diffConfig: DIFF_CONFIG,
      });
      // The merge view skips realigning when a height change lands in the same update as its own
      // spacer change, which leaves the panes out of line on a busy machine. A size change of
      // either side asks again. Realigning can itself move a spacer from one side to the other and
      // back, so the panes' sizes come round again: a size pair already realigned at is left as it
      // is, or the panes would realign every frame for as long as the diff is open, and the
      // garbage of that churn piles up in the web process. A new width starts afresh.
      const merge = view;
      let width = "";
      const realigned = new Set<string>();
      resized = new ResizeObserver(() => {
        const [a, b] = [merge.a.contentDOM, merge.b.contentDOM];
        const widths = `${a.offsetWidth},${b.offsetWidth}`;
        if (widths !== width) {
          width = widths;
          realigned.clear();
        }
        const heights = `${a.offsetHeight},${b.offsetHeight}`;
        if (realigned.has(heights)) return;
        realigned.add(heights);
        merge.reconfigure({});
      });
      resized.observe(merge.a.contentDOM);
      resized.observe(merge.b.contentDOM);
    });
    return () => {
      current = false;
      resized?.disconnect();
      view?.destroy();
    };
  }, [before, after, language, readOnly]);

  return (
    <div
      ref={box}
      className={["file-diff-view", className].filter(Boolean).join(" ")}
      style={{ height }}
      data-language={language}
      // Keys pressed in the diff stay with it, not with the list around it. Its read-only panes take
      // no focus (the editor keeps the click to itself), so the box takes it, and the keys that
      // follow come from inside.
      data-own-keys=""
      tabIndex={-1}
      onMouseDownCapture={() => box.current?.focus({ preventScroll: true })}
    />
  );
}
