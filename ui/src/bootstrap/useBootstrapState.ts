import { useEffect, useState } from "react";
import { ipc } from "../lib/ipc";
import type { BootstrapState } from "../lib/types";

export const BOOTSTRAP_POLL_MS = 1000;

export const IDLE: BootstrapState = {
  phase: "idle",
  bytes_downloaded: 0,
  bytes_total: null,
  error: null,
  attempt: null,
};

// Polls on a fixed timer, without waiting for the previous answer; a failed poll keeps the state.
// By hand, not a query with refetchInterval: that skips a tick while an answer is outstanding and
// retries a failed poll.
export function useBootstrapState(pollMs: number = BOOTSTRAP_POLL_MS): BootstrapState {
  const [state, setState] = useState<BootstrapState>(IDLE);
  useEffect(() => {
    let alive = true;
    const poll = () => {
      ipc("get_bootstrap_state").then(
        (next) => {
          if (alive && typeof next === "object" && next !== null) setState(next);
        },
        () => undefined,
      );
    };
    poll();
    const timer = window.setInterval(poll, pollMs);
    return () => {
      alive = false;
      window.clearInterval(timer);
    };
  }, [pollMs]);
  return state;
}

export interface BootstrapActions {
  retry: () => void;
  openLogs: () => void;
}

const retryBootstrap = () => void ipc("retry_bootstrap").catch(() => undefined);
const openBootstrapLogs = () => void ipc("open_bootstrap_logs").catch(() => undefined);

// Sent and not awaited: the next poll shows what a retry did, and a refusal changes nothing.
export function useBootstrapActions(): BootstrapActions {
  return { retry: retryBootstrap, openLogs: openBootstrapLogs };
}
