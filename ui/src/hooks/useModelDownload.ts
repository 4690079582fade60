import { useCallback, useEffect, useReducer, useRef } from "react";
import { useLatest } from "./useLatest";
import { ipc } from "../lib/ipc";
import { errorText } from "../lib/errors";
import type { ModelDownloadProgress } from "../lib/types";
import { COPY } from "../wizard/copy";
import { endsDownload, isJobGone } from "../wizard/downloadProgress";

export const POLL_INTERVAL_MS = 500;
export const JOB_STORAGE_KEY = "wizard_model_download_job_id";

export type DownloadState =
  | { kind: "no_job"; status: ModelDownloadProgress | null; startError: string | null }
  | { kind: "job"; jobId: string; status: ModelDownloadProgress | null; startError: string | null };

export type DownloadEvent =
  | { type: "held"; jobId: string }
  | { type: "start_begun" }
  | { type: "start_failed"; text: string }
  | { type: "status"; status: ModelDownloadProgress }
  | { type: "poll_failed"; text: string }
  | { type: "forgotten" };

export function downloadReducer(state: DownloadState, event: DownloadEvent): DownloadState {
  switch (event.type) {
    case "held":
      return { kind: "job", jobId: event.jobId, status: null, startError: null };
    case "start_begun":
      // The held job's status stays until a new job is held, so a Retry whose start fails still
      // shows the failed job, its Retry and the start error.
      return { ...state, startError: null };
    case "start_failed":
      return { ...state, startError: event.text };
    case "status":
      return state.kind === "job" ? { ...state, status: event.status } : state;
    case "poll_failed":
      return { ...state, startError: event.text };
    case "forgotten":
      return { kind: "no_job", status: null, startError: null };
  }
}

function readStoredJob(): string | null {
  try {
    return window.sessionStorage.getItem(JOB_STORAGE_KEY);
  } catch {
    return null;
  }
}

function storeJob(jobId: string | null): void {
  try {
    if (jobId === null) window.sessionStorage.removeItem(JOB_STORAGE_KEY);
    else window.sessionStorage.setItem(JOB_STORAGE_KEY, jobId);
  } catch {
    // Without session storage the job is simply not picked up again later.
  }
}

export interface UseModelDownloadResult {
  status: ModelDownloadProgress | null;
  jobId: string | null;
  start: () => void;
  cancel: () => void;
  startError: string | null;
}

const FALLBACK = COPY.model.download.fallbackError;

export function useModelDownload(): UseModelDownloadResult {
  const [state, dispatch] = useReducer(downloadReducer, { kind: "no_job", status: null, startError: null });
  const stateRef = useLatest(state);
  const alive = useRef(true);
  const timer = useRef<number | null>(null);
  // Bumped whenever the held job changes, so a late reply about an earlier job is dropped.
  const generation = useRef(0);
  // A start under way; further presses are ignored so that a double click starts one job.
  const starting = useRef(false);

  const clearTimer = () => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
  };

  const poll = useCallback((jobId: string) => {
    const ask = () => {
      timer.current = null;
      if (!alive.current) return;
      const gen = generation.current;
      ipc("model_download_status", { job_id: jobId }).then(
        (reply) => {
          if (!alive.current || gen !== generation.current) return;
          const status = (typeof reply === "object" && reply !== null ? reply : {}) as ModelDownloadProgress;
          dispatch({ type: "status", status });
          if (!endsDownload(status.phase)) timer.current = window.setTimeout(ask, POLL_INTERVAL_MS);
        },
        (err: unknown) => {
          if (!alive.current || gen !== generation.current) return;
          const text = errorText(err, FALLBACK);
          if (isJobGone(text)) {
            storeJob(null);
            generation.current += 1;
            dispatch({ type: "forgotten" });
          } else {
            dispatch({ type: "poll_failed", text });
          }
        },
      );
    };
    ask();
  }, []);

  const hold = useCallback(
    (jobId: string) => {
      clearTimer();
      generation.current += 1;
      dispatch({ type: "held", jobId });
      poll(jobId);
    },
    [poll],
  );

  useEffect(() => {
    alive.current = true;
    const stored = readStoredJob();
    if (stored !== null) hold(stored);
    return () => {
      alive.current = false;
      clearTimer();
    };
  }, [hold]);

  const start = useCallback(() => {
    if (starting.current) return;
    starting.current = true;
    dispatch({ type: "start_begun" });
    const gen = generation.current;
    ipc("model_download_start").then(
      (reply) => {
        starting.current = false;
        if (!alive.current || gen !== generation.current) return;
        const jobId = (reply as { job_id?: unknown } | null)?.job_id;
        if (typeof jobId !== "string") {
          dispatch({ type: "start_failed", text: FALLBACK });
          return;
        }
        storeJob(jobId);
        hold(jobId);
      },
      (err: unknown) => {
        starting.current = false;
        if (alive.current && gen === generation.current) dispatch({ type: "start_failed", text: errorText(err, FALLBACK) });
      },
    );
  }, [hold]);

  const cancel = useCallback(() => {
    clearTimer();
    const current = stateRef.current;
    if (current.kind !== "job") return;
    generation.current += 1;
    const gen = generation.current;
    const forget = () => {
      storeJob(null);
      if (alive.current && gen === generation.current) dispatch({ type: "forgotten" });
    };
    ipc("model_download_cancel", { job_id: current.jobId }).then(forget, forget);
  }, [stateRef]);

  return {
    status: state.status,
    jobId: state.kind === "job" ? state.jobId : null,
    start,
    cancel,
    startError: state.startError,
  };
}
