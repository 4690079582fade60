import { useEffect } from "react";
import { type QueryKey, useQueryClient } from "@tanstack/react-query";
import { subscribeShellEvent } from "../lib/ipc";

// Inside the desktop shell, each delivery of the event marks the query stale, which fetches it
// again at once. The subscription ends with the view; a failure to subscribe is ignored, and so is
// the refusal outside the shell, where there are no shell events.
export function useInvalidateOnShellEvent(event: string, queryKey: QueryKey): void {
  const client = useQueryClient();
  const key = JSON.stringify(queryKey);
  useEffect(() => {
    let alive = true;
    let stop: (() => void) | null = null;
    subscribeShellEvent(event, () => {
      void client.invalidateQueries({ queryKey: JSON.parse(key) as QueryKey });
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
  }, [client, event, key]);
}
