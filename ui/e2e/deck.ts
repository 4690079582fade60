// A review deck for the browser tests: every detail type, every action class, and the bad
// input the list must survive.

const hoursAgo = (h: number) => new Date(Date.now() - h * 3600_000).toISOString();
const receipt = (ids: string[]) => ({ model_version: "brellwyn-demo-1", confidence: 0.87, as_of: "2026-06-01 07:30", source_fact_ids: ids });

export const HOSTILE_BODY =
  '<p>Hi Ana,</p><p>The <b>March invoice</b> is attached.</p>' +
  '<script>window.__scriptRan = true</script>' +
  '<img src="/nothing.png" onerror="window.__onerrorRan = true">' +
  '<p onclick="window.__clickRan = true">Best, Sam</p>';

function component(lines: number, variant: string): string {
  const out = ['import { useState } from "react";', "", `export function Panel${variant}() {`];
  for (let i = 0; i < lines; i++) out.push(`  const value${i} = useState(${variant === "B" && i % 37 === 0 ? i * 2 : i});`);
  out.push("  return null;", "}", "");
  return out.join("\n");
}

export const deck = [
  {
    id: "email-1",
    action_class: "EXTERNAL",
    created_at: hoursAgo(1),
    status: "pending",
    summary: "Reply to Ana about the March invoice",
    detail: { type: "email_draft", to: "ana@northstar.example", subject: "Re: March invoice", body_html: HOSTILE_BODY },
    grounding: receipt(["mail:8812", "crm:ana"]),
  },
  {
    id: "diff-1",
    action_class: "REVERSIBLE",
    created_at: hoursAgo(2),
    status: "pending",
    summary: "Refactor the order panel state",
    detail: { type: "file_diff", path: "src/components/OrderPanel.tsx", before: component(300, "A"), after: component(300, "B") },
    grounding: receipt(["repo:orders"]),
  },
  {
    id: "json-1",
    action_class: "IRREVERSIBLE",
    created_at: hoursAgo(3),
    status: "pending",
    summary: "Reorder the shipping rules",
    detail: {
      type: "json_diff",
      before: { rules: [{ id: "r1", zone: "EU", rate: 4 }, { id: "r2", zone: "US", rate: 6 }], version: 1 },
      after: { rules: [{ id: "r2", zone: "US", rate: 6 }, { id: "r1", zone: "EU", rate: 5 }], version: 2 },
    },
    grounding: receipt(["erp:shipping"]),
  },
  {
    id: "cal-1",
    action_class: "REVERSIBLE",
    created_at: hoursAgo(26),
    status: "pending",
    summary: "Hold Thursday 10:00 for the supplier call",
    detail: { type: "calendar_event", event: { title: "Supplier call", start: "2026-06-04T10:00:00", minutes: 30 } },
    grounding: receipt(["cal:week"]),
  },
  {
    id: "archive-1",
    action_class: "READ",
    created_at: hoursAgo(28),
    status: "pending",
    summary: "Archive 42 newsletters",
    detail: { type: "archive_batch", count: 42 },
    grounding: receipt([]),
  },
  {
    id: "note-1",
    action_class: "READ",
    created_at: hoursAgo(5),
    status: "undone",
    summary: "Note the carrier's new cut-off time",
    detail: { type: "generic", content: "Carrier cut-off moves to 16:00." },
    grounding: receipt(["mail:9001"]),
  },
  {
    id: "odd-type",
    action_class: "READ",
    created_at: hoursAgo(6),
    status: "pending",
    summary: "A card of a type this page does not know",
    detail: { type: "hologram", content: "Shown as plain text." },
    grounding: receipt([]),
  },
  { id: "bare", summary: "A card with most members missing" },
  {
    id: "bad-date",
    action_class: "READ",
    created_at: "not a date",
    status: "pending",
    summary: "A card with an unreadable date",
    detail: { type: "generic", content: "dated never" },
    grounding: receipt([]),
  },
  {
    id: "huge-diff",
    action_class: "READ",
    created_at: hoursAgo(30),
    status: "pending",
    summary: "A diff of ten thousand lines",
    detail: {
      type: "file_diff",
      path: "data/rows.json",
      before: Array.from({ length: 10000 }, (_, i) => `{"row": ${i}}`).join("\n"),
      after: Array.from({ length: 10000 }, (_, i) => `{"row": ${i % 97 === 0 ? -i : i}}`).join("\n"),
    },
    grounding: receipt([]),
  },
];

// The order the list shows: class rank, then newest first; what cannot be ranked goes last.
export const DECK_ORDER = ["json-1", "email-1", "diff-1", "cal-1", "note-1", "odd-type", "archive-1", "huge-diff", "bad-date", "bare"];
