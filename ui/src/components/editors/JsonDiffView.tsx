import { memo, useEffect, useMemo, useRef, useState } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { type DiffLine, type JsonDiff, jsonDiffTask, SAME_LINES } from "./jsonDiff";
import { runFor, runInTasks, type Steps, TASK_MS } from "./tasks";

export interface JsonDiffViewProps {
  before: unknown;
  after: unknown;
  className?: string;
}

export const JSON_DIFF_STYLE_ID = "json-diff-style";

// Past this many lines the tree is drawn in a scrolling box of its own, only the lines in view.
export const DRAWN_WHOLE_LINES = 2000;
const BOX_HEIGHT = 480;
// A line's height before it is measured; a line is as high as its text.
const LINE_HEIGHT = 18;

const ADDED = "background:#e6ffed;color:#064d1d";
const DELETED = "background:#ffeef0;color:#6a1117;text-decoration:line-through";

// Names and brackets in ink, unchanged values muted: both read on either theme's background.
const STYLE = `
.json-diff { font-family: var(--font-mono); font-size: 12px; line-height: 1.5; color: var(--color-ink); }
.json-diff-box { height: ${BOX_HEIGHT}px; overflow: auto; }
.json-diff-line { white-space: pre-wrap; overflow-wrap: anywhere; }
.json-diff-name { color: var(--color-ink); }
.json-diff-value { color: var(--color-muted); }
.json-diff-bracket { color: var(--color-ink); }
.json-diff-added .json-diff-name, .json-diff-added .json-diff-value, .json-diff-modified .json-diff-value { ${ADDED}; }
.json-diff-deleted .json-diff-name, .json-diff-deleted .json-diff-value, .json-diff-modified .json-diff-old { ${DELETED}; }
.json-diff-old { margin-right: 4px; }
.json-diff-moved { box-shadow: inset 3px 0 0 var(--color-agent-border); }
.json-diff-from { margin-left: 8px; color: var(--color-muted); font-style: italic; }
.json-diff-same { margin: 0; font-family: var(--font-mono); white-space: pre-wrap; overflow-wrap: anywhere; color: var(--color-ink); }
.json-diff-same-piece { display: block; content-visibility: auto; }
.json-diff-none { margin: 0 0 6px 0; font-family: var(--font-sans); font-size: 12px; font-style: italic; color: var(--color-muted); }
`;

let injected = false;

// One style element for every JSON diff of the page, added the first time one is drawn.
export function ensureStyleInjected(): void {
  if (injected || typeof document === "undefined") return;
  injected = true;
  if (document.getElementById(JSON_DIFF_STYLE_ID)) return;
  const style = document.createElement("style");
  style.id = JSON_DIFF_STYLE_ID;
  style.textContent = STYLE;
  document.head.append(style);
}

const BRACKETS = new Set(["{", "}", "[", "]"]);

const Line = memo(function Line({ line }: { line: DiffLine }) {
  const bracket = line.old === undefined && BRACKETS.has(line.text);
  return (
    <div className={`json-diff-line json-diff-${line.kind}`} style={{ paddingLeft: line.depth * 14 }}>
      {line.name !== undefined && <span className="json-diff-name">{`${line.name}: `}</span>}
      {line.old !== undefined && <span className="json-diff-old">{line.old}</span>}
      <span className={bracket ? "json-diff-value json-diff-bracket" : "json-diff-value"}>{line.text}</span>
      {line.from !== undefined && <span className="json-diff-from">{`moved from ${line.from}`}</span>}
    </div>
  );
});

function LongLines({ lines }: { lines: DiffLine[] }) {
  const box = useRef<HTMLDivElement>(null);
  // TanStack Virtual hands back fresh functions on every render, so the compiler leaves this
  // component to plain React; that is what it has always been.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: lines.length,
    getScrollElement: () => box.current,
    estimateSize: () => LINE_HEIGHT,
    overscan: 20,
  });
  return (
    <div ref={box} className="json-diff-box">
      <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {virtualizer.getVirtualItems().map((item) => (
          <div
            key={item.key}
            data-index={item.index}
            ref={virtualizer.measureElement}
            style={{ position: "absolute", top: 0, left: 0, width: "100%", transform: `translateY(${item.start}px)` }}
          >
            <Line line={lines[item.index]!} />
          </div>
        ))}
      </div>
    </div>
  );
}

function Lines({ lines }: { lines: DiffLine[] }) {
  if (lines.length > DRAWN_WHOLE_LINES) return <LongLines lines={lines} />;
  return (
    <div>
      {lines.map((line, i) => (
        <Line key={i} line={line} />
      ))}
    </div>
  );
}

interface Pending {
  before: unknown;
  after: unknown;
  task: Steps<JsonDiff>;
  first: { done: true; value: JsonDiff } | { done: false };
}

// The diff of the current inputs: a small one at once, a large one over as many tasks as it needs
// (none while it is being worked out).
function useJsonDiff(before: unknown, after: unknown): JsonDiff | null {
  const pending = useMemo((): Pending => {
    const task = jsonDiffTask(before, after);
    return { before, after, task, first: runFor(task, TASK_MS) };
  }, [before, after]);
  const [finished, setFinished] = useState<{ pending: Pending; diff: JsonDiff } | null>(null);

  useEffect(() => {
    if (pending.first.done) return;
    return runInTasks(pending.task, (diff) => setFinished({ pending, diff }));
  }, [pending]);

  if (pending.first.done) return pending.first.value;
  return finished?.pending === pending ? finished.diff : null;
}

export default function JsonDiffView({ before, after, className }: JsonDiffViewProps) {
  ensureStyleInjected();
  const diff = useJsonDiff(before, after);
  const classes = ["json-diff", className].filter(Boolean).join(" ");
  if (diff === null) return <div className={`${classes} editor-loading`} aria-busy="true" />;
  return (
    <div className={classes}>
      {diff.changed ? (
        <Lines lines={diff.lines} />
      ) : (
        <>
          <p className="json-diff-none">No differences.</p>
          <pre className="json-diff-same">
            {diff.same.length === 1
              ? diff.same[0]
              : diff.same.map((piece, i) => (
                  // Each piece laid out only when near the screen, standing in at its lines' height until then.
                  <span key={i} className="json-diff-same-piece" style={{ containIntrinsicSize: `auto ${1.5 * SAME_LINES}em` }}>
                    {piece}
                  </span>
                ))}
          </pre>
        </>
      )}
    </div>
  );
}
