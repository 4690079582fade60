import type { ModelDownloadPhase, ModelDownloadProgress } from "../lib/types";

const KB = 1024;
const MB = 1_048_576;
const GB = 1_073_741_824;

export function formatBytes(value: number): string {
  if (typeof value !== "number" || !Number.isFinite(value) || value < 0) return "0 B";
  if (value < KB) return `${value} B`;
  if (value < MB) return `${(value / KB).toFixed(1)} KB`;
  if (value < GB) return `${(value / MB).toFixed(1)} MB`;
  return `${(value / GB).toFixed(1)} GB`;
}

export function downloadPercent(status: Pick<ModelDownloadProgress, "phase" | "bytes_done" | "bytes_total"> | null): number {
  if (!status) return 0;
  if (status.phase === "done") return 100;
  const total = status.bytes_total;
  if (typeof total !== "number" || !(total > 0)) return 0;
  const pct = Math.round((status.bytes_done / total) * 100);
  if (!Number.isFinite(pct)) return 0;
  return Math.min(100, Math.max(0, pct));
}

// "512.0 MB / ~5.0 GB", or "512.0 MB / —" without a total.
export function downloadByteText(status: Pick<ModelDownloadProgress, "bytes_done" | "bytes_total"> | null): string {
  const done = formatBytes(status?.bytes_done ?? 0);
  const total = status?.bytes_total;
  return `${done} / ${typeof total === "number" ? `~${formatBytes(total)}` : "—"}`;
}

const ENDED: ReadonlySet<ModelDownloadPhase> = new Set(["done", "error", "cancelled"]);

export function endsDownload(phase: unknown): boolean {
  return ENDED.has(phase as ModelDownloadPhase);
}

// The kernel no longer knows the job: its status reply says so in one of these words.
export function isJobGone(text: string): boolean {
  const lower = text.toLowerCase();
  return lower.includes("not found") || lower.includes("unknown job") || lower.includes("404");
}
