import { useMemo } from "react";
import { create, type Delta } from "jsondiffpatch";
import { format } from "jsondiffpatch/formatters/html";

export interface JsonDiffViewProps {
  before: unknown;
  after: unknown;
  className?: string;
}

export const JSON_DIFF_STYLE_ID = "json-diff-style";

const ADDED = "background:#e6ffed;color:#064d1d";
const DELETED = "background:#ffeef0;color:#6a1117;text-decoration:line-through";

const STYLE = `
.json-diff { font-family: var(--font-mono); font-size: 12px; color: #0F172A; overflow: auto; }
.json-diff ul { list-style: none; margin: 0; padding: 0 0 0 14px; }
.json-diff > .jsondiffpatch-delta > ul, .json-diff .jsondiffpatch-delta > ul:first-child { padding-left: 0; }
.json-diff li { margin: 0; }
.json-diff .jsondiffpatch-property-name { display: inline-block; padding-right: 4px; vertical-align: top; }
.json-diff .jsondiffpatch-property-name::after { content: ":"; }
.json-diff .jsondiffpatch-value { display: inline-block; vertical-align: top; }
.json-diff .jsondiffpatch-value pre { margin: 0; font: inherit; white-space: pre-wrap; overflow-wrap: anywhere; }
.json-diff .jsondiffpatch-added > .jsondiffpatch-property-name,
.json-diff .jsondiffpatch-added .jsondiffpatch-value pre,
.json-diff .jsondiffpatch-modified .jsondiffpatch-right-value pre { ${ADDED}; }
.json-diff .jsondiffpatch-deleted > .jsondiffpatch-property-name,
.json-diff .jsondiffpatch-deleted .jsondiffpatch-value pre,
.json-diff .jsondiffpatch-modified .jsondiffpatch-left-value pre { ${DELETED}; }
.json-diff .jsondiffpatch-modified .jsondiffpatch-left-value,
.json-diff .jsondiffpatch-modified .jsondiffpatch-right-value { margin-right: 4px; }
.json-diff .jsondiffpatch-moved-destination { display: none; }
.json-diff .jsondiffpatch-arrow { display: none; }
.json-diff .jsondiffpatch-unchanged, .json-diff .jsondiffpatch-movedestination { color: #64748B; }
.json-diff .jsondiffpatch-child-node-type-array > .jsondiffpatch-property-name::after { content: ": ["; }
.json-diff .jsondiffpatch-child-node-type-array::after { content: "]"; }
.json-diff .jsondiffpatch-child-node-type-object > .jsondiffpatch-property-name::after { content: ": {"; }
.json-diff .jsondiffpatch-child-node-type-object::after { content: "}"; }
.json-diff-none { margin: 0 0 6px 0; font-size: 12px; font-style: italic; color: var(--color-muted); }
.json-diff-pre { margin: 0; font-family: var(--font-mono); font-size: 12px; white-space: pre-wrap; overflow-wrap: anywhere; }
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

// List elements are the same element when their ids agree, else when their JSON text does.
function objectHash(item: object): string {
  const id = (item as { id?: unknown }).id;
  return id !== undefined ? `id:${JSON.stringify(id)}` : `json:${JSON.stringify(item)}`;
}

export function createDiffer() {
  return create({
    objectHash,
    arrays: { detectMove: true, includeValueOnMove: false },
    cloneDiffValues: false,
  });
}

export function diffJson(differ: ReturnType<typeof createDiffer>, before: unknown, after: unknown): Delta {
  return differ.diff(before, after);
}

export default function JsonDiffView({ before, after, className }: JsonDiffViewProps) {
  ensureStyleInjected();
  const differ = useMemo(createDiffer, []);
  const delta = useMemo(() => diffJson(differ, before, after), [differ, before, after]);
  // The formatter escapes every name and value it writes.
  const html = useMemo(() => (delta === undefined ? "" : format(delta, before) ?? ""), [delta, before]);
  const classes = ["json-diff", className].filter(Boolean).join(" ");
  if (delta === undefined) {
    return (
      <div className={classes}>
        <p className="json-diff-none">No differences.</p>
        <pre className="json-diff-pre">{JSON.stringify(after, null, 2) ?? ""}</pre>
      </div>
    );
  }
  return <div className={classes} dangerouslySetInnerHTML={{ __html: html }} />;
}
