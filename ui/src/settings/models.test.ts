import type { CatalogEntry, QualityEntry, RoutedModel } from "../lib/types";
import {
  allQualityUnknown,
  chatModelRow,
  effectiveTier,
  firstCostWarning,
  localModelName,
  measuredText,
  primaryProvider,
  providerPill,
  ROLES,
  searchModelRow,
  type RouteRow,
} from "./models";

const cloud = (provider: string, cost: string | null = null): RoutedModel => ({
  kind: "cloud",
  provider,
  model_id: `${provider}-m`,
  reason: "r",
  cost_warning: cost,
});
const local: RoutedModel = { kind: "local", model_id: "qwen3-8b", reason: "r", cost_warning: null };
const rows = (...routed: (RoutedModel | null)[]): RouteRow[] =>
  routed.map((r, i) => ({ role: ROLES[i]!, routed: r, error: r ? null : "down" }));
const catalog: CatalogEntry[] = [
  { id: "qwen3-8b", tier: "balanced", display_name: "Qwen3-8B" },
  { id: "big", tier: "powerful", display_name: "Big One" },
];

describe("the Models panel's derived values", () => {
  it("takes the primary provider from a cloud executive route only", () => {
    expect(primaryProvider(rows(cloud("openai"), cloud("anthropic")))).toBe("openai");
    expect(primaryProvider(rows(local, cloud("anthropic")))).toBeNull();
    expect(primaryProvider(rows(null))).toBeNull();
    expect(primaryProvider(rows({ ...cloud("x"), provider: undefined }))).toBeNull();
    expect(["openai", "mistral"].map((p) => providerPill(p, "openai"))).toEqual(["Primary", "Secondary"]);
    expect(providerPill("openai", null)).toBe("Not in use");
  });

  it.each<[string, string | null | undefined, string | null, string]>([
    ["an id in the catalog", "big", "Big One", "powerful"],
    ["an id missing from the catalog", "qwen3-14b", "qwen3-14b", "balanced"],
    ["no local model", null, null, "balanced"],
    ["no member at all", undefined, null, "balanced"],
  ])("names the local model and its tier for %s", (_label, id, name, tier) => {
    const state = { choice: null, byo_providers: [], local_model_id: id };
    expect(localModelName(catalog, state)).toBe(name);
    expect(effectiveTier(catalog, state)).toBe(tier);
  });

  it("counts the cost warnings after the first", () => {
    expect(firstCostWarning(rows(local, cloud("a")))).toBeNull();
    expect(firstCostWarning(rows(local, cloud("a", "critic bills"), null, cloud("a", "research bills"), cloud("a", "x")))).toEqual({
      text: "critic bills",
      others: 2,
    });
  });

  it("notes all-unknown quality only for a list that is not empty", () => {
    const q = (verdict: QualityEntry["verdict"]): QualityEntry => ({ model_id: "m", display_name: "M", verdict, measured_at: null });
    expect(allQualityUnknown([q("unknown"), q("unknown")])).toBe(true);
    expect(allQualityUnknown([q("unknown"), q("pass")])).toBe(false);
    expect(allQualityUnknown([])).toBe(false);
  });

  it.each<[string, Parameters<typeof chatModelRow>[0], string, string]>([
    ["no status", null, "Cloud (no local model)", "Queued"],
    ["downloading", { ready: false, sources: [], local_model: { downloading: true, phase: "running" }, embedding_model: { installed: false, phase: "downloading", error: null } }, "Downloading…", "Downloading…"],
    ["done", { ready: true, sources: [], local_model: { downloading: false, phase: "done" }, embedding_model: { installed: true, phase: "done", error: null } }, "Ready · Qwen3-8B", "Ready"],
    ["failed", { ready: false, sources: [], local_model: { downloading: false, phase: "error" }, embedding_model: { installed: false, phase: "error", error: "x" } }, "Failed", "Failed"],
    ["idle", { ready: false, sources: [], local_model: { downloading: false, phase: "idle" }, embedding_model: { installed: false, phase: "idle", error: null } }, "Cloud (no local model)", "Queued"],
  ])("reads the on-device rows for %s", (_label, status, chat, search) => {
    expect(chatModelRow(status, "Qwen3-8B")).toBe(chat);
    expect(searchModelRow(status)).toBe(search);
  });

  it("writes a measurement date or says why there is none", () => {
    expect(measuredText(null)).toBe("Not yet measured");
    expect(measuredText("last week")).toBe("last week");
    expect(measuredText("2026-01-04T12:00:00Z")).toBe(
      new Date("2026-01-04T12:00:00Z").toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" }),
    );
    expect(chatModelRow({ ready: true, sources: [], local_model: { downloading: false, phase: "done" }, embedding_model: { installed: true, phase: "done", error: null } }, null)).toBe("Ready");
  });
});
