import { act, fireEvent, render, screen } from "@testing-library/react";
import { channel } from "../test/standInChannel";
import { JOB_STORAGE_KEY } from "../hooks/useModelDownload";
import type { ModelDownloadProgress } from "../lib/types";
import { ModelDownloadPanel } from "./ModelDownloadPanel";

const progress = (over: Partial<ModelDownloadProgress>): ModelDownloadProgress => ({
  phase: "running",
  bytes_done: 0,
  bytes_total: null,
  error: null,
  ...over,
});

// Lets pending replies and the timers that they plan run.
const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("ModelDownloadPanel", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("starts a job, polls 500 ms after each reply and stops when done", async () => {
    const replies = [
      progress({ phase: "pending" }),
      progress({ bytes_done: 536_870_912, bytes_total: 5_368_709_120 }),
      progress({ phase: "done", bytes_done: 5_368_709_120, bytes_total: 5_368_709_120 }),
    ];
    channel.on("model_download_start", () => ({ job_id: "job-1" }));
    channel.on("model_download_status", () => replies.shift() ?? progress({ phase: "done" }));
    render(<ModelDownloadPanel />);
    fireEvent.click(screen.getByRole("button", { name: "Start download" }));
    await flush();
    expect(window.sessionStorage.getItem(JOB_STORAGE_KEY)).toBe("job-1");
    expect(channel.callsOf("model_download_status")).toEqual([{ job_id: "job-1" }]);
    expect(screen.getByRole("button", { name: "Cancel" })).toBeInTheDocument();

    await flush(499);
    expect(channel.callsOf("model_download_status")).toHaveLength(1);
    await flush(1);
    expect(screen.getByText("512.0 MB / ~5.0 GB")).toBeInTheDocument();
    expect(screen.getByText("10%")).toBeInTheDocument();
    expect(screen.getByRole("progressbar", { name: "Downloading Qwen3-8B" })).toHaveAttribute("aria-valuenow", "10");

    await flush(500);
    expect(screen.getByText("Qwen3-8B ready")).toBeInTheDocument();
    expect(screen.queryByRole("button")).toBeNull();
    await flush(5000);
    expect(channel.callsOf("model_download_status")).toHaveLength(3);
  });

  it("drops a stored job that the kernel no longer knows and shows the start view", async () => {
    window.sessionStorage.setItem(JOB_STORAGE_KEY, "old");
    channel.on("model_download_status", () => {
      throw "sidecar HTTP 404 Not Found: unknown job";
    });
    render(<ModelDownloadPanel />);
    await flush();
    expect(channel.callsOf("model_download_status")).toEqual([{ job_id: "old" }]);
    expect(window.sessionStorage.getItem(JOB_STORAGE_KEY)).toBeNull();
    expect(screen.getByRole("button", { name: "Start download" })).toBeInTheDocument();
    expect(screen.queryByText(/Download failed/)).toBeNull();
  });

  it("leaves a job cancelled elsewhere in the progress view with no buttons and keeps its id", async () => {
    window.sessionStorage.setItem(JOB_STORAGE_KEY, "j");
    channel.on("model_download_status", () => progress({ phase: "cancelled", bytes_done: 10, bytes_total: 100 }));
    render(<ModelDownloadPanel />);
    await flush(2000);
    expect(screen.getByText("Downloading Qwen3-8B")).toBeInTheDocument();
    expect(screen.queryByRole("button")).toBeNull();
    expect(channel.callsOf("model_download_status")).toHaveLength(1);
    expect(window.sessionStorage.getItem(JOB_STORAGE_KEY)).toBe("j");
  });

  it("shows a failed job's error with Retry, which starts a new job", async () => {
    window.sessionStorage.setItem(JOB_STORAGE_KEY, "j1");
    channel.on("model_download_status", ({ job_id }) =>
      job_id === "j1" ? progress({ phase: "error", error: "disk full", bytes_done: 5, bytes_total: 10 }) : progress({}),
    );
    channel.on("model_download_start", () => ({ job_id: "j2" }));
    render(<ModelDownloadPanel />);
    await flush();
    expect(screen.getByText("Download failed: disk full")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await flush();
    expect(window.sessionStorage.getItem(JOB_STORAGE_KEY)).toBe("j2");
    expect(screen.getByRole("button", { name: "Cancel" })).toBeInTheDocument();
  });

  it("keeps Retry and shows the start error when a Retry cannot start a job", async () => {
    window.sessionStorage.setItem(JOB_STORAGE_KEY, "j1");
    channel.on("model_download_status", () => progress({ phase: "error", error: "disk full", bytes_done: 5, bytes_total: 10 }));
    channel.on("model_download_start", () => {
      throw "sidecar HTTP 503 Service Unavailable: busy";
    });
    render(<ModelDownloadPanel />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await flush();
    expect(screen.getByText("Download failed: sidecar HTTP 503 Service Unavailable: busy")).toBeInTheDocument();
    expect(screen.getByText("Download failed: disk full")).toBeInTheDocument();
    channel.on("model_download_start", () => ({ job_id: "j2" }));
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await flush();
    expect(window.sessionStorage.getItem(JOB_STORAGE_KEY)).toBe("j2");
    expect(screen.queryByText(/503/)).toBeNull();
  });

  it("starts one job for a double press", async () => {
    let answer: (v: unknown) => void = () => undefined;
    channel.on("model_download_start", () => new Promise((r) => (answer = r)));
    channel.on("model_download_status", () => progress({}));
    render(<ModelDownloadPanel />);
    const button = screen.getByRole("button", { name: "Start download" });
    fireEvent.click(button);
    fireEvent.click(button);
    await flush();
    expect(channel.callsOf("model_download_start")).toHaveLength(1);
    answer({ job_id: "j" });
    await flush();
    expect(channel.callsOf("model_download_status")).toEqual([{ job_id: "j" }]);
  });

  it("keeps the progress view when a poll fails for another reason, and stops polling", async () => {
    window.sessionStorage.setItem(JOB_STORAGE_KEY, "j");
    let n = 0;
    channel.on("model_download_status", () => {
      n += 1;
      if (n > 1) throw new Error("sidecar HTTP 500 Internal Server Error: boom");
      return progress({ bytes_done: 1, bytes_total: 4 });
    });
    render(<ModelDownloadPanel />);
    await flush(3000);
    expect(n).toBe(2);
    expect(screen.getByText("25%")).toBeInTheDocument();
    expect(window.sessionStorage.getItem(JOB_STORAGE_KEY)).toBe("j");
  });

  it("cancels: forgets the job even when the cancel fails", async () => {
    window.sessionStorage.setItem(JOB_STORAGE_KEY, "j");
    channel.on("model_download_status", () => progress({}));
    channel.on("model_download_cancel", () => {
      throw "nope";
    });
    render(<ModelDownloadPanel />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await flush(2000);
    expect(channel.callsOf("model_download_cancel")).toEqual([{ job_id: "j" }]);
    expect(window.sessionStorage.getItem(JOB_STORAGE_KEY)).toBeNull();
    expect(screen.getByRole("button", { name: "Start download" })).toBeInTheDocument();
    expect(channel.callsOf("model_download_status")).toHaveLength(1);
  });

  it.each([
    ["a text", "no space left", "Download failed: no space left"],
    ["an error object", new Error("sidecar down"), "Download failed: sidecar down"],
    ["something else", 42, "Download failed: Download failed."],
  ])("shows a start failure given as %s", async (_label, failure, text) => {
    channel.on("model_download_start", () => {
      throw failure;
    });
    render(<ModelDownloadPanel />);
    fireEvent.click(screen.getByRole("button", { name: "Start download" }));
    await flush();
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it("stops polling when unmounted and keeps the job for the next panel", async () => {
    window.sessionStorage.setItem(JOB_STORAGE_KEY, "j");
    channel.on("model_download_status", () => progress({}));
    const view = render(<ModelDownloadPanel />);
    await flush();
    view.unmount();
    await flush(3000);
    expect(channel.callsOf("model_download_status")).toHaveLength(1);
    expect(window.sessionStorage.getItem(JOB_STORAGE_KEY)).toBe("j");
  });
});

describe("ModelDownloadPanel with odd replies", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ["no job id", () => ({})],
    ["a null reply", () => null],
  ])("treats a start reply with %s as a failed start", async (_label, reply) => {
    channel.on("model_download_start", reply);
    render(<ModelDownloadPanel />);
    fireEvent.click(screen.getByRole("button", { name: "Start download" }));
    await flush();
    expect(screen.getByText("Download failed: Download failed.")).toBeInTheDocument();
    expect(window.sessionStorage.getItem(JOB_STORAGE_KEY)).toBeNull();
  });

  it("shows zeros for a status without usable figures and keeps polling", async () => {
    window.sessionStorage.setItem(JOB_STORAGE_KEY, "j");
    channel.on("model_download_status", () => ({ phase: 3, bytes_done: "x", bytes_total: "y" }));
    render(<ModelDownloadPanel />);
    await flush(1000);
    expect(screen.getByText("Downloading Qwen3-8B")).toBeInTheDocument();
    expect(screen.getByText("0 B / —")).toBeInTheDocument();
    expect(screen.getByText("0%")).toBeInTheDocument();
    expect(channel.callsOf("model_download_status")).toHaveLength(3);
  });
});
