import { useQuery, type UseQueryResult } from "@tanstack/react-query";
import { kernelRead } from "../lib/kernelRead";
import type { SetupStatus } from "../lib/types";

export const SETUP_STATUS_KEY = ["setup", "status"] as const;
export const SETUP_STATUS_STALE_MS = 2000;
export const SETUP_STATUS_POLL_READY_MS = 30_000;
export const SETUP_STATUS_POLL_SETTING_UP_MS = 4000;

// A reply that is not an object is refused, so the last good value stays on screen.
export async function fetchSetupStatus(): Promise<SetupStatus> {
  const reply = await kernelRead("get_setup_status", "/ipc/setup/status");
  if (typeof reply !== "object" || reply === null || Array.isArray(reply)) throw new Error("setup status: not a record");
  return reply;
}

export function setupStatusPollMs(status: SetupStatus | undefined): number {
  return status?.ready === true ? SETUP_STATUS_POLL_READY_MS : SETUP_STATUS_POLL_SETTING_UP_MS;
}

export function useSetupStatus(): UseQueryResult<SetupStatus> {
  return useQuery({
    queryKey: SETUP_STATUS_KEY,
    queryFn: fetchSetupStatus,
    staleTime: SETUP_STATUS_STALE_MS,
    refetchInterval: (query) => setupStatusPollMs(query.state.data),
    // A source that fails after setup was ready must still be noticed, also in a hidden tab.
    refetchIntervalInBackground: true,
    refetchOnWindowFocus: true,
  });
}
