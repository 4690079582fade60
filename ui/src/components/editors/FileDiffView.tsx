import { type KeyboardEvent, useEffect, useRef } from "react";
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
  // The file's path, which names the two panes.
  path?: string;
}

const theme = EditorView.theme(
  {
    "&": { fontSize: "12px", backgroundColor: "#FFFFFF", color: "#0F172A" },
    ".cm-scroller": { fontFamily: "var(--font-mono)", lineHeight: "1.5" },
    ".cm-gutters": { backgroundColor: "#F8FAFC", color: "#94A3B8", borderRight: "1px solid #E2E8F0" },
    "&.cm-focused": { outline: "2px solid #3B82F6", outlineOffset: "-2px" },
  },
  { dark: false },
);

// A large diff gives up on finding the smallest change set rather than stall the page.
const DIFF_CONFIG = { scanLimit: 2000, timeout: 250 };

// Each pane is a stop of the Tab key with its own name, read-only or not.
function paneExtensions(language: Extension, readOnly: boolean, name: string): Extension[] {
  return [
    EditorView.contentAttributes.of({ "aria-label": name, tabindex: "0", ...(readOnly ? { "aria-readonly": "true" } : {}) }),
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
  path = "",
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
        a: { doc: before ?? "", extensions: paneExtensions(lang, true, `Before: ${path}`) },
        b: { doc: after ?? "", extensions: paneExtensions(lang, readOnly, `After: ${path}`) },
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
  }, [before, after, language, readOnly, path]);

  // A read-only pane's keys scroll the diff itself, never the list around it: the panes' scroller
  // is inside the focused element's box, where the engine may not look for it.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.ctrlKey || event.altKey || event.metaKey || (event.target instanceof HTMLElement && event.target.isContentEditable)) return;
    const scroller = box.current?.querySelector<HTMLElement>(".cm-mergeView");
    if (!scroller) return;
    const page = Math.max(40, scroller.clientHeight - 40);
    const by = SCROLL_KEYS[event.key]?.(page, event.shiftKey, scroller);
    if (by === undefined) return;
    event.preventDefault();
    scroller.scrollBy({ top: by });
  };

  return (
    <div
      ref={box}
      className={["file-diff-view", className].filter(Boolean).join(" ")}
      style={{ height }}
      data-language={language}
      // Keys pressed in the diff stay with it, not with the list around it. Each pane takes the
      // focus (by Tab, or by a click, which the editor would keep to itself); the box takes it for
      // a click elsewhere in it.
      data-own-keys=""
      tabIndex={-1}
      onKeyDown={onKeyDown}
      onMouseDownCapture={(event) => {
        const pane = event.target instanceof Element ? event.target.closest(".cm-editor")?.querySelector<HTMLElement>(".cm-content") : null;
        (pane ?? box.current)?.focus({ preventScroll: true });
      }}
    />
  );
}

const LINE = 40;
const SCROLL_KEYS: Record<string, (page: number, shift: boolean, scroller: HTMLElement) => number> = {
  ArrowDown: () => LINE,
  ArrowUp: () => -LINE,
  PageDown: (page) => page,
  PageUp: (page) => -page,
  " ": (page, shift) => (shift ? -page : page),
  Home: (_, __, scroller) => -scroller.scrollTop,
  End: (_, __, scroller) => scroller.scrollHeight,
};
