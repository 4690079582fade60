import { api } from "../lib/api";
import { errorText } from "../lib/errors";
import { fetchModelState } from "../hooks/useModelState";
import { ipc, isDesktopShell } from "../lib/ipc";
import type {
  CatalogEntry,
  ModelState,
  ModelTier,
  QualityEntry,
  RoutedModel,
  RoutingRole,
  SetupStatus,
} from "../lib/types";

export const ROLES: readonly RoutingRole[] = ["executive", "critic", "triage", "research", "genapp", "extraction"];
export const TIER_ORDER: readonly ModelTier[] = ["small", "balanced", "powerful", "reasoning"];

export interface NavItem {
  id: "models";
  label: string;
}
export const NAV: readonly NavItem[] = [{ id: "models", label: "Models" }];

export interface RouteRow {
  role: RoutingRole;
  routed: RoutedModel | null;
  error: string | null;
}

export interface ModelsData {
  catalog: CatalogEntry[];
  quality: QualityEntry[];
  modelState: ModelState;
  setupStatus: SetupStatus | null;
  routes: RouteRow[];
}

// The same reads by two roads: the shell's forwarding commands in the desktop window, the kernel's
// routes in the browser tab. The model record picks its road in its own query module.
const reads = isDesktopShell
  ? {
      catalog: () => ipc("get_model_catalog"),
      quality: () => ipc("get_model_quality"),
      setupStatus: () => ipc("get_setup_status"),
      route: (role: RoutingRole) => ipc("model_route_resolve", { role }),
    }
  : {
      catalog: () => api.get<{ models: CatalogEntry[] }>("/ipc/model/catalog"),
      quality: () => api.get<{ models: QualityEntry[] }>("/ipc/model/quality"),
      setupStatus: () => api.get<SetupStatus>("/ipc/setup/status"),
      route: (role: RoutingRole) =>
        api.get<RoutedModel>(`/ipc/model/routing/resolve?role=${encodeURIComponent(role)}`),
    };

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const listOf = <T>(reply: unknown): T[] => {
  const models = isRecord(reply) ? reply.models : undefined;
  return Array.isArray(models) ? (models.filter(isRecord) as T[]) : [];
};

// Asks for everything at once. A failed catalog, quality list or model state rejects the whole
// load; a failed setup status counts as none and a failed route becomes its row's error.
export async function loadModels(): Promise<ModelsData> {
  const [catalog, quality, modelState, setupStatus, ...routes] = await Promise.allSettled([
    reads.catalog(),
    reads.quality(),
    fetchModelState(),
    reads.setupStatus(),
    ...ROLES.map((role) => reads.route(role)),
  ]);
  for (const r of [catalog, quality, modelState]) if (r.status === "rejected") throw r.reason;
  const value = <T>(r: PromiseSettledResult<unknown> | undefined) => (r?.status === "fulfilled" ? (r.value as T) : undefined);
  const state = value<ModelState>(modelState);
  const status = value<SetupStatus>(setupStatus);
  return {
    catalog: listOf<CatalogEntry>(value(catalog)),
    quality: listOf<QualityEntry>(value(quality)),
    modelState: isRecord(state) ? state : { choice: null, byo_providers: [] },
    setupStatus: isRecord(status) ? status : null,
    routes: ROLES.map((role, i) => {
      const r = routes[i];
      if (r === undefined) return { role, routed: null, error: null };
      if (r.status === "rejected") return { role, routed: null, error: errorText(r.reason, "unknown error") };
      return { role, routed: isRecord(r.value) ? r.value : null, error: null };
    }),
  };
}

export function providersOf(state: ModelState | null): string[] {
  return state && Array.isArray(state.byo_providers) ? state.byo_providers.map(String) : [];
}

export function primaryProvider(routes: RouteRow[]): string | null {
  const routed = routes.find((r) => r.role === "executive")?.routed;
  return routed?.kind === "cloud" && typeof routed.provider === "string" ? routed.provider : null;
}

export function providerPill(provider: string, primary: string | null): "Primary" | "Secondary" | "Not in use" {
  if (primary === null) return "Not in use";
  return provider === primary ? "Primary" : "Secondary";
}

function localEntry(catalog: CatalogEntry[], state: ModelState | null): CatalogEntry | undefined {
  const id = state?.local_model_id;
  return typeof id === "string" ? catalog.find((c) => c.id === id) : undefined;
}

export function localModelName(catalog: CatalogEntry[], state: ModelState | null): string | null {
  const id = state?.local_model_id;
  if (typeof id !== "string") return null;
  const entry = localEntry(catalog, state);
  return entry && typeof entry.display_name === "string" ? entry.display_name : id;
}

export function effectiveTier(catalog: CatalogEntry[], state: ModelState | null): ModelTier {
  const tier = localEntry(catalog, state)?.tier;
  return TIER_ORDER.includes(tier as ModelTier) ? (tier as ModelTier) : "balanced";
}

export function firstCostWarning(routes: RouteRow[]): { text: string; others: number } | null {
  const warned = routes.filter((r) => typeof r.routed?.cost_warning === "string");
  if (warned.length === 0) return null;
  return { text: warned[0]!.routed!.cost_warning!, others: warned.length - 1 };
}

export function allQualityUnknown(quality: QualityEntry[]): boolean {
  return quality.length > 0 && quality.every((q) => q.verdict === "unknown");
}

export function chatModelRow(status: SetupStatus | null, name: string | null): string {
  const m = status?.local_model;
  if (!m) return "Cloud (no local model)";
  if (m.downloading === true) return "Downloading…";
  if (m.phase === "done") return name !== null ? `Ready · ${name}` : "Ready";
  if (m.phase === "error") return "Failed";
  return "Cloud (no local model)";
}

export function searchModelRow(status: SetupStatus | null): string {
  const m = status?.embedding_model;
  if (!m) return "Queued";
  if (m.installed === true) return "Ready";
  if (m.phase === "error") return "Failed";
  if (m.phase === "downloading") return "Downloading…";
  return "Queued";
}

export function measuredText(at: string | null | undefined): string {
  if (at === null || at === undefined) return "Not yet measured";
  const date = new Date(at);
  if (Number.isNaN(date.getTime())) return String(at);
  return date.toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" });
}
