import type { BootstrapErrorKind, BootstrapState } from "../lib/types";

const MIB = 1_048_576;

// The download's share in whole percent, or null while the total is unknown.
export function bootstrapPercent(state: Pick<BootstrapState, "bytes_downloaded" | "bytes_total">): number | null {
  const total = state.bytes_total;
  if (typeof total !== "number" || !(total > 0)) return null;
  return Math.min(100, Math.floor((state.bytes_downloaded / total) * 100));
}

// "50.0 MB / 250.0 MB", or null when no total is known.
export function bootstrapByteLine(state: Pick<BootstrapState, "bytes_downloaded" | "bytes_total">): string | null {
  const total = state.bytes_total;
  if (typeof total !== "number" || !(total > 0)) return null;
  return `${(state.bytes_downloaded / MIB).toFixed(1)} MB / ${(total / MIB).toFixed(1)} MB`;
}

// A new try cannot cure a bad signature or a version mismatch.
export function canRetry(kind: BootstrapErrorKind): boolean {
  return kind !== "signature" && kind !== "version_mismatch";
}
