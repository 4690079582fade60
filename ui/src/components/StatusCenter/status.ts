import type { SetupSourceStatus, SetupStatus } from "../../lib/types";

// Pure rules of the status centre. The kernel's record is read as it arrives: a missing list
// counts as empty and a missing member as absent, so an odd reply never breaks the view.

export const PROVIDER_LABELS: Record<string, string> = {
  "google-gmail": "Gmail",
  "google-calendar": "Google Calendar",
  files: "Files",
};

export function providerLabel(provider: unknown): string {
  const id = typeof provider === "string" ? provider : "";
  return Object.prototype.hasOwnProperty.call(PROVIDER_LABELS, id) ? PROVIDER_LABELS[id]! : id;
}

export function sourcesOf(status: SetupStatus): SetupSourceStatus[] {
  return Array.isArray(status.sources)
    ? status.sources.filter((s): s is SetupSourceStatus => typeof s === "object" && s !== null)
    : [];
}

function chatDownloading(status: SetupStatus): boolean {
  return status.local_model?.downloading === true;
}

export function hasWork(status: SetupStatus): boolean {
  const sources = sourcesOf(status);
  if (sources.some((s) => s.status === "error")) return true;
  if (chatDownloading(status)) return true;
  if (sources.length === 0) return true;
  return status.ready !== true;
}

export type ChipTone = "warn" | "active" | "done";

export function chipLabel(status: SetupStatus): { text: string; tone: ChipTone } {
  const sources = sourcesOf(status);
  if (sources.some((s) => s.status === "error")) return { text: "Setup needs attention", tone: "warn" };
  if (sources.length === 0 && !chatDownloading(status)) return { text: "Connect your data", tone: "active" };
  if (status.ready !== true) {
    if (sources.length === 0) return { text: "Preparing search", tone: "active" };
    const synced = sources.filter((s) => s.status === "synced").length;
    return { text: `Setting up ${synced}/${sources.length}`, tone: "active" };
  }
  return { text: "Up to date", tone: "done" };
}

const STATUS_TEXTS: Record<string, string> = {
  synced: "Synced",
  indexing: "Indexing…",
  pending: "Queued",
  paused: "Paused",
};

// A status the page does not know is shown as the kernel wrote it.
export function statusText(source: Pick<SetupSourceStatus, "status" | "error">): string {
  if (source.status === "error") {
    return typeof source.error === "string" && source.error !== "" ? source.error : "Failed";
  }
  const known = Object.prototype.hasOwnProperty.call(STATUS_TEXTS, source.status) ? STATUS_TEXTS[source.status] : undefined;
  return known ?? String(source.status ?? "");
}

export function searchModelText(status: SetupStatus): string {
  const m = status.embedding_model;
  if (m?.installed === true) return "Ready";
  if (m?.phase === "error") return "Search model failed";
  if (m?.phase === "downloading") return "Downloading…";
  return "Queued";
}

export function chatModelText(status: SetupStatus): string {
  const m = status.local_model;
  if (m?.downloading === true) return "Downloading…";
  if (m?.phase === "done") return "Ready";
  return "Cloud";
}

// A failure of a connect flow as the user sees it.
export function connectErrorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (typeof err === "object" && err !== null) {
    const { error, message } = err as { error?: unknown; message?: unknown };
    if (typeof error === "string") return error;
    if (typeof message === "string") return message;
  }
  return "Connection failed. Try again?";
}
