import { useCallback, useEffect, useRef, useState } from "react";
import { ipc } from "../lib/ipc";
import { errorText } from "../lib/errors";
import type { ByoClaudeState } from "../lib/types";
import { COPY } from "../wizard/copy";

export const POLL_INTERVAL_MS = 1000;
export const WAITING_TIMEOUT_MS = 90_000;

export type UiKind =
  | { kind: "probing" }
  | { kind: "absent" }
  | { kind: "launching" }
  | { kind: "waiting"; jobId: string }
  | { kind: "connected"; label: string }
  | { kind: "disabled" }
  | { kind: "error"; message: string; offerSignIn: boolean };

export interface SubscriptionState {
  ui: UiKind;
  // When the current wait began; only a wait that this panel started is timed.
  waitStartedAt: number | null;
}

export type SubscriptionEvent =
  | { type: "reply"; reply: ByoClaudeState; now: number }
  | { type: "failed"; text: string }
  | { type: "launching" }
  | { type: "started"; jobId: string; now: number }
  | { type: "start_failed"; text: string }
  | { type: "disconnected" };

const T = COPY.model.subscription;

export function subscriptionReducer(state: SubscriptionState, event: SubscriptionEvent): SubscriptionState {
  switch (event.type) {
    case "reply": {
      const reply = (typeof event.reply === "object" && event.reply !== null ? event.reply : {}) as Partial<ByoClaudeState>;
      const { ui, waitStartedAt } = state;
      if (
        ui.kind === "waiting" &&
        waitStartedAt !== null &&
        event.now - waitStartedAt > WAITING_TIMEOUT_MS &&
        reply.status === "absent"
      ) {
        return { ui: { kind: "error", message: T.timedOut, offerSignIn: true }, waitStartedAt: null };
      }
      if (reply.status === "connected") {
        const label = typeof reply.subscription_label === "string" ? reply.subscription_label : T.service;
        return { ui: { kind: "connected", label }, waitStartedAt: null };
      }
      if (reply.status === "disabled") return { ui: { kind: "disabled" }, waitStartedAt: null };
      if (reply.status === "absent" && typeof reply.job_id === "string" && reply.job_status === "running") {
        return { ui: { kind: "waiting", jobId: reply.job_id }, waitStartedAt };
      }
      if (reply.status === "absent" && (ui.kind === "waiting" || ui.kind === "launching")) {
        const message = typeof reply.error === "string" ? reply.error : T.notCompleted;
        return { ui: { kind: "error", message, offerSignIn: true }, waitStartedAt: null };
      }
      return { ui: { kind: "absent" }, waitStartedAt: null };
    }
    case "failed":
      return { ...state, ui: { kind: "error", message: event.text, offerSignIn: true } };
    case "launching":
      return { ...state, ui: { kind: "launching" } };
    case "started":
      return { ui: { kind: "waiting", jobId: event.jobId }, waitStartedAt: event.now };
    case "start_failed":
      // A missing command-line tool cannot be cured by trying again.
      return { ...state, ui: { kind: "error", message: event.text, offerSignIn: !event.text.toLowerCase().includes("cli:") } };
    case "disconnected":
      return { ...state, ui: { kind: "disabled" } };
  }
}

export interface UseClaudeSubscriptionResult {
  state: UiKind;
  start: () => void;
  disconnect: () => void;
  signInAgain: () => void;
}

const FIRST_STATE: SubscriptionState = { ui: { kind: "probing" }, waitStartedAt: null };

export function useClaudeSubscription(): UseClaudeSubscriptionResult {
  const stateRef = useRef<SubscriptionState>(FIRST_STATE);
  const [ui, setUi] = useState<UiKind>(FIRST_STATE.ui);
  const alive = useRef(true);
  const timer = useRef<number | null>(null);

  const apply = useCallback((event: SubscriptionEvent) => {
    stateRef.current = subscriptionReducer(stateRef.current, event);
    setUi(stateRef.current.ui);
  }, []);

  const clearTimer = () => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
  };

  const tick = useCallback(() => {
    const ask = () => {
      timer.current = null;
      if (!alive.current) return;
      ipc("byo_claude_state").then(
        (reply) => {
          if (!alive.current) return;
          apply({ type: "reply", reply, now: Date.now() });
          if (stateRef.current.ui.kind === "waiting") {
            clearTimer();
            timer.current = window.setTimeout(ask, POLL_INTERVAL_MS);
          }
        },
        (err: unknown) => {
          if (alive.current) apply({ type: "failed", text: errorText(err, T.fallbackError) });
        },
      );
    };
    ask();
  }, [apply]);

  useEffect(() => {
    alive.current = true;
    tick();
    return () => {
      alive.current = false;
      clearTimer();
    };
  }, [tick]);

  const start = useCallback(() => {
    clearTimer();
    apply({ type: "launching" });
    ipc("byo_claude_start").then(
      (reply) => {
        if (!alive.current) return;
        const jobId = (reply as { job_id?: unknown } | null)?.job_id;
        apply({ type: "started", jobId: typeof jobId === "string" ? jobId : "", now: Date.now() });
        timer.current = window.setTimeout(tick, POLL_INTERVAL_MS);
      },
      (err: unknown) => {
        if (alive.current) apply({ type: "start_failed", text: errorText(err, T.fallbackError) });
      },
    );
  }, [apply, tick]);

  const disconnect = useCallback(() => {
    clearTimer();
    ipc("byo_claude_disconnect").then(
      () => {
        if (alive.current) apply({ type: "disconnected" });
      },
      (err: unknown) => {
        if (alive.current) apply({ type: "failed", text: errorText(err, T.fallbackError) });
      },
    );
  }, [apply]);

  const signInAgain = useCallback(() => {
    clearTimer();
    ipc("byo_claude_sign_in_again").then(
      () => {
        if (alive.current) tick();
      },
      (err: unknown) => {
        if (alive.current) apply({ type: "failed", text: errorText(err, T.fallbackError) });
      },
    );
  }, [apply, tick]);

  return { state: ui, start, disconnect, signInAgain };
}
