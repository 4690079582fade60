import { useCallback, useEffect, useRef, useState } from "react";
import { useLatest } from "./useLatest";
import { api, postDirect } from "../lib/api";
import { errorText } from "../lib/errors";
import { parseSse, type SseEvent } from "../lib/sse";

export type ApproveEvent = SseEvent;

function approveErrorText(data: unknown): string {
  const message = (data as { message?: unknown } | null)?.message;
  if (message === undefined || message === null) return "approve failed";
  return typeof message === "string" ? message : JSON.stringify(message);
}

export function useCardAction(cardId: string, onEvent: (ev: ApproveEvent) => void) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  const onEventRef = useLatest(onEvent);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Each action sets busy and clears the error at its start and clears busy at its end.
  const run = useCallback(async <T,>(work: () => Promise<T>): Promise<T> => {
    setBusy(true);
    setError(null);
    try {
      return await work();
    } catch (err) {
      if (alive.current) setError(errorText(err, "request failed"));
      throw err;
    } finally {
      if (alive.current) setBusy(false);
    }
  }, []);

  const approve = useCallback(
    () =>
      run(async () => {
        const res = await postDirect(`/ipc/chat/cards/${cardId}/approve`);
        if (res.status < 200 || res.status > 299 || !res.body) {
          throw new Error(`approve failed: HTTP ${res.status}`);
        }
        for await (const ev of parseSse(res.body)) {
          if (ev.event === "error" && alive.current) setError(approveErrorText(ev.data));
          onEventRef.current(ev);
        }
      }),
    [cardId, run, onEventRef],
  );

  const edit = useCallback(
    (patch: unknown) => run(() => api.post(`/ipc/chat/cards/${cardId}/edit`, { patch })),
    [cardId, run],
  );

  const discard = useCallback(() => run(() => api.post(`/ipc/chat/cards/${cardId}/discard`)), [cardId, run]);

  return { approve, edit, discard, busy, error };
}
