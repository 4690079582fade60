import type { ActionClass, CardDetail, GroundingReceipt, MorningCard } from "../../lib/types";

export type { ActionClass, CardDetail, GroundingReceipt, MorningCard };

// Higher ranks come first in the list.
export const CLASS_RANK: Record<ActionClass, number> = {
  IRREVERSIBLE: 3,
  EXTERNAL: 2,
  REVERSIBLE: 1,
  READ: 0,
};

// The estimated height of a collapsed row; rows are measured once drawn.
export const ROW_HEIGHT = 56;

export interface BadgeColors {
  background: string;
  text: string;
}

export const COLORS: Record<ActionClass, { light: BadgeColors; dark: BadgeColors }> = {
  READ: { light: { background: "#F8FAFC", text: "#64748B" }, dark: { background: "#1E293B", text: "#94A3B8" } },
  REVERSIBLE: { light: { background: "#ECFDF5", text: "#059669" }, dark: { background: "#022C22", text: "#34D399" } },
  IRREVERSIBLE: { light: { background: "#FFFBEB", text: "#D97706" }, dark: { background: "#1C1917", text: "#FBBF24" } },
  EXTERNAL: { light: { background: "#FEF2F2", text: "#DC2626" }, dark: { background: "#1C1917", text: "#F87171" } },
};

// Extension to the file diff view's language name (see editors/languages).
export const LANGUAGE_BY_EXT: Record<string, string> = {
  ts: "typescript",
  tsx: "typescript",
  js: "javascript",
  jsx: "javascript",
  py: "python",
  rs: "rust",
  go: "go",
  json: "json",
  md: "markdown",
  yml: "yaml",
  yaml: "yaml",
  css: "css",
  html: "html",
  sh: "shell",
  sql: "sql",
};

export function languageForPath(path: string): string {
  const dot = path.lastIndexOf(".");
  if (dot < 0) return "plaintext";
  const ext = path.slice(dot + 1).toLowerCase();
  return Object.hasOwn(LANGUAGE_BY_EXT, ext) ? LANGUAGE_BY_EXT[ext]! : "plaintext";
}

function rank(card: MorningCard): number {
  return CLASS_RANK[card.action_class] ?? -1;
}

// A card whose date cannot be read sorts after every dated card of its class.
function time(card: MorningCard): number {
  const t = Date.parse(card.created_at);
  return Number.isNaN(t) ? Number.NEGATIVE_INFINITY : t;
}

// Each card's rank and time are read once, not at every comparison: a poll that changes a long
// list sorts it again.
export function sortCards(cards: readonly MorningCard[]): MorningCard[] {
  const keyed = cards.map((card, i) => ({ card, i, rank: rank(card), time: time(card) }));
  keyed.sort((a, b) => {
    const byRank = b.rank - a.rank;
    if (byRank !== 0) return byRank;
    if (a.time !== b.time) return b.time > a.time ? 1 : -1;
    return a.i - b.i;
  });
  return keyed.map((k) => k.card);
}
