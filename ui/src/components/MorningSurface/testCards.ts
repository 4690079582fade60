import type { ActionClass, CardDetail, MorningCard } from "./cards";

// A card with plausible members; tests override what they look at.
export function makeCard(id: string, over: Partial<MorningCard> & { action_class?: ActionClass; detail?: CardDetail } = {}): MorningCard {
  return {
    id,
    action_class: "REVERSIBLE",
    created_at: "2026-06-01T09:00:00Z",
    status: "pending",
    summary: `Card ${id}`,
    detail: { type: "generic", content: `content of ${id}` },
    grounding: { model_version: "demo-1", confidence: 0.5, as_of: "2026-06-01", source_fact_ids: ["fact-1"] },
    ...over,
  };
}
