import { useQuery } from "@tanstack/react-query";
import { ipc } from "../lib/ipc";
import { queryClient } from "../lib/queryClient";
import type { FeatureFlags } from "../lib/types";

export const DEFAULT_FLAGS: FeatureFlags = { demo_mode: false, force_wizard: false };
export const FEATURE_FLAGS_KEY = ["feature_flags"] as const;

// Kept in the page's cache for its whole life: never stale, never dropped, one call shared by
// every caller, no retry; after a failure the next user to mount asks again.
const flagsQuery = {
  queryKey: FEATURE_FLAGS_KEY,
  queryFn: () =>
    ipc("get_feature_flags").then((reply): FeatureFlags => {
      const r = (typeof reply === "object" && reply !== null ? reply : {}) as Partial<FeatureFlags>;
      return { demo_mode: r.demo_mode === true, force_wizard: r.force_wizard === true };
    }),
  staleTime: Infinity,
  gcTime: Infinity,
  retry: false,
} as const;

export function fetchFlags(): Promise<FeatureFlags> {
  return queryClient.fetchQuery(flagsQuery);
}

export function resetFeatureFlagsForTests(): void {
  queryClient.removeQueries({ queryKey: FEATURE_FLAGS_KEY });
}

export function useFeatureFlags(): FeatureFlags {
  return useQuery(flagsQuery, queryClient).data ?? DEFAULT_FLAGS;
}
