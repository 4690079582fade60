import { useEffect, useState } from "react";
import { ipc } from "../lib/ipc";
import type { FeatureFlags } from "../lib/types";

export const DEFAULT_FLAGS: FeatureFlags = { demo_mode: false, force_wizard: false };

let cached: FeatureFlags | null = null;
let inflight: Promise<FeatureFlags> | null = null;

// One pending call shared by every caller; after a success the flags are never asked for again.
export function fetchFlags(): Promise<FeatureFlags> {
  if (cached) return Promise.resolve(cached);
  if (inflight) return inflight;
  const call = ipc("get_feature_flags").then(
    (reply) => {
      const r = (typeof reply === "object" && reply !== null ? reply : {}) as Partial<FeatureFlags>;
      const flags: FeatureFlags = { demo_mode: r.demo_mode === true, force_wizard: r.force_wizard === true };
      cached = flags;
      inflight = null;
      return flags;
    },
    (err: unknown) => {
      inflight = null;
      throw err;
    },
  );
  inflight = call;
  return call;
}

export function resetFeatureFlagsForTests(): void {
  cached = null;
  inflight = null;
}

export function useFeatureFlags(): FeatureFlags {
  const [flags, setFlags] = useState<FeatureFlags>(() => cached ?? DEFAULT_FLAGS);
  useEffect(() => {
    let alive = true;
    fetchFlags().then(
      (f) => {
        if (alive) setFlags(f);
      },
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, []);
  return flags;
}
