import type { ModelDownloadProgress } from "../lib/types";
import { downloadReducer, type DownloadEvent, type DownloadState } from "./useModelDownload";

const running: ModelDownloadProgress = { phase: "running", bytes_done: 10, bytes_total: 100, error: null };
const failed: ModelDownloadProgress = { phase: "error", bytes_done: 10, bytes_total: 100, error: "disk full" };

const idle: DownloadState = { kind: "no_job", status: null, startError: null };
const idleWithError: DownloadState = { kind: "no_job", status: null, startError: "no space" };
const fresh: DownloadState = { kind: "job", jobId: "j1", status: null, startError: null };
const polled: DownloadState = { kind: "job", jobId: "j1", status: running, startError: null };
const failedJob: DownloadState = { kind: "job", jobId: "j1", status: failed, startError: null };
const failedJobWithError: DownloadState = { kind: "job", jobId: "j1", status: failed, startError: "busy" };

// Every state against every event that can reach it: the whole machine, without React.
const TRANSITIONS: readonly [string, DownloadState, DownloadEvent, DownloadState][] = [
  ["a held job starts with no status", idle, { type: "held", jobId: "j1" }, fresh],
  ["a new job replaces the failed one and its error", failedJobWithError, { type: "held", jobId: "j2" }, { kind: "job", jobId: "j2", status: null, startError: null }],
  ["a start clears the last start error", idleWithError, { type: "start_begun" }, idle],
  ["a retry keeps the failed job's status while it starts", failedJobWithError, { type: "start_begun" }, failedJob],
  ["a failed first start shows its error", idle, { type: "start_failed", text: "no space" }, idleWithError],
  ["a failed retry keeps the failed job beside its error", failedJob, { type: "start_failed", text: "busy" }, failedJobWithError],
  ["a status fills the held job", fresh, { type: "status", status: running }, polled],
  ["a later status replaces the earlier one", polled, { type: "status", status: failed }, failedJob],
  ["a status with no job held is dropped", idle, { type: "status", status: running }, idle],
  ["a failed poll shows its text and keeps the last status", polled, { type: "poll_failed", text: "kernel gone" }, { ...polled, startError: "kernel gone" }],
  ["a failed poll with no job still shows its text", idle, { type: "poll_failed", text: "kernel gone" }, { ...idle, startError: "kernel gone" }],
  ["a forgotten job leaves nothing behind", failedJobWithError, { type: "forgotten" }, idle],
  ["forgetting with no job changes nothing", idle, { type: "forgotten" }, idle],
];

describe("downloadReducer", () => {
  it.each(TRANSITIONS)("%s", (_name, state, event, next) => {
    const before = structuredClone(state);
    expect(downloadReducer(state, event)).toEqual(next);
    expect(state).toEqual(before);
  });
});
