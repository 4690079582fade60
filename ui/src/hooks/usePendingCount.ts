import { useQuery } from "@tanstack/react-query";
import { ipc } from "../lib/ipc";
import { useInvalidateOnShellEvent } from "./useInvalidateOnShellEvent";

export const PENDING_COUNT_KEY = ["pending_count"] as const;
export const PENDING_COUNT_POLL_MS = 5000;

export function usePendingCount(): number {
  const query = useQuery({
    queryKey: PENDING_COUNT_KEY,
    queryFn: () => ipc("get_pending_count"),
    refetchInterval: PENDING_COUNT_POLL_MS,
    // 0 until the first answer, but stale from the start, so the count is asked for at mount.
    initialData: 0,
    initialDataUpdatedAt: 0,
  });

  useInvalidateOnShellEvent("card-update", PENDING_COUNT_KEY);

  return typeof query.data === "number" ? query.data : 0;
}
