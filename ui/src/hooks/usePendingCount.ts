import { useEffect } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { ipc, isDesktopShell, subscribeShellEvent } from "../lib/ipc";

export const PENDING_COUNT_KEY = ["pending_count"] as const;
export const PENDING_COUNT_POLL_MS = 5000;

export function usePendingCount(): number {
  const client = useQueryClient();
  const query = useQuery({
    queryKey: PENDING_COUNT_KEY,
    queryFn: () => ipc("get_pending_count"),
    refetchInterval: PENDING_COUNT_POLL_MS,
    initialData: 0,
  });

  useEffect(() => {
    if (!isDesktopShell) return;
    let alive = true;
    let stop: (() => void) | null = null;
    subscribeShellEvent("card-update", () => {
      void client.invalidateQueries({ queryKey: PENDING_COUNT_KEY });
    }).then(
      (unsubscribe) => {
        if (alive) stop = unsubscribe;
        else unsubscribe();
      },
      () => undefined,
    );
    return () => {
      alive = false;
      stop?.();
    };
  }, [client]);

  return typeof query.data === "number" ? query.data : 0;
}
