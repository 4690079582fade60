import { fireEvent, render, screen } from "@testing-library/react";
import { channel } from "../test/standInChannel";
import type { BootstrapErrorKind, BootstrapState } from "../lib/types";
import { BootstrapWindow } from "./BootstrapWindow";
import { BOOTSTRAP_COPY } from "./copy";
import { bootstrapByteLine, bootstrapPercent } from "./progress";
import { act, renderHook } from "@testing-library/react";
import { IDLE, useBootstrapState } from "./useBootstrapState";

const state = (over: Partial<BootstrapState>): BootstrapState => ({ ...IDLE, ...over });

describe("setup progress rules", () => {
  it.each([
    [0, null, null, null],
    [100, 0, null, null],
    [52_428_800, 262_144_000, 20, "50.0 MB / 250.0 MB"],
    [300, 200, 100, "0.0 MB / 0.0 MB"],
    [1, 3, 33, "0.0 MB / 0.0 MB"],
    // The share is rounded down: 66.7 reads 66, 99.9 reads 99.
    [2, 3, 66, "0.0 MB / 0.0 MB"],
    [999, 1000, 99, "0.0 MB / 0.0 MB"],
  ])("%s of %s", (done, total, pct, line) => {
    const s = { bytes_downloaded: done, bytes_total: total };
    expect(bootstrapPercent(s)).toBe(pct);
    expect(bootstrapByteLine(s)).toBe(line);
  });
});

describe("BootstrapWindow", () => {
  it("starts on Preparing with a 30% bar and no byte line", () => {
    render(<BootstrapWindow state={IDLE} />);
    expect(screen.getByRole("heading")).toHaveTextContent("Setting up Brellwyn");
    expect(screen.getByText("Preparing…")).toBeInTheDocument();
    const bar = screen.getByRole("progressbar");
    expect(bar).not.toHaveAttribute("aria-valuenow");
    expect((bar.firstChild as HTMLElement).style.width).toBe("30%");
    expect(screen.queryByText(/MB/)).toBeNull();
  });

  it("shows the download's share and byte line", () => {
    render(<BootstrapWindow state={state({ phase: "downloading_core", bytes_downloaded: 52_428_800, bytes_total: 262_144_000 })} />);
    expect(screen.getByText("Downloading Brellwyn kernel (~250 MB)…")).toBeInTheDocument();
    const bar = screen.getByRole("progressbar");
    expect(bar).toHaveAttribute("aria-valuenow", "20");
    expect((bar.firstChild as HTMLElement).style.width).toBe("20%");
    expect(screen.getByText("50.0 MB / 250.0 MB")).toBeInTheDocument();
  });

  it.each<[BootstrapErrorKind, boolean, RegExp]>([
    ["network", true, /^Couldn't reach the update server/],
    ["hash", true, /^A downloaded file didn't match/],
    ["disk", true, /^Can't write to the app data folder/],
    ["signature", false, /please download a fresh copy from brellwyn\.app\.$/],
    ["version_mismatch", false, /^Your app and setup data are out of sync\. Please reinstall from brellwyn\.app\.$/],
  ])("error kind %s offers Retry: %s", (kind, retry, text) => {
    render(<BootstrapWindow state={state({ phase: "error", error: { kind, message: "detail text" } })} />);
    expect(screen.getByRole("alert")).toHaveTextContent(text);
    expect(screen.getByText("detail text")).toBeInTheDocument();
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(screen.getByRole("button", { name: "Open logs" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Retry" }) !== null).toBe(retry);
  });

  it("shows only the heading for an error phase without an error record", () => {
    const { container } = render(<BootstrapWindow state={state({ phase: "error" })} />);
    expect(container.querySelectorAll("p, button, [role=progressbar]")).toHaveLength(0);
    expect(screen.getByRole("heading")).toHaveTextContent(BOOTSTRAP_COPY.title);
  });

  it("calls the two commands and ignores their failures", async () => {
    channel.on("retry_bootstrap", () => {
      throw "refused";
    });
    channel.on("open_bootstrap_logs", () => null);
    render(<BootstrapWindow state={state({ phase: "error", error: { kind: "network", message: "m" } })} />);
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    fireEvent.click(screen.getByRole("button", { name: "Open logs" }));
    await vi.waitFor(() => expect(channel.callsOf("open_bootstrap_logs")).toHaveLength(1));
    expect(channel.callsOf("retry_bootstrap")).toEqual([{}]);
    expect(screen.getByRole("alert")).toBeInTheDocument();
  });
});

describe("useBootstrapState", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("asks at once, then every period on a fixed timer without waiting for an answer", async () => {
    const answers: ((v: unknown) => void)[] = [];
    channel.on("get_bootstrap_state", () => new Promise((r) => answers.push(r)));
    const { result, unmount } = renderHook(() => useBootstrapState());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(channel.callsOf("get_bootstrap_state")).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(999));
    expect(channel.callsOf("get_bootstrap_state")).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(channel.callsOf("get_bootstrap_state")).toHaveLength(2);
    await act(() => Promise.resolve().then(() => answers[1]!({ ...IDLE, phase: "manifest" })));
    expect(result.current.phase).toBe("manifest");
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(channel.callsOf("get_bootstrap_state")).toHaveLength(4);
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(channel.callsOf("get_bootstrap_state")).toHaveLength(4);
  });

  it("keeps the state through a failed poll and takes a shorter period", async () => {
    let fail = false;
    channel.on("get_bootstrap_state", () => {
      if (fail) throw "no state yet";
      return { ...IDLE, phase: "checking" };
    });
    const { result } = renderHook(() => useBootstrapState(250));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current.phase).toBe("checking");
    fail = true;
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(channel.callsOf("get_bootstrap_state")).toHaveLength(5);
    expect(result.current.phase).toBe("checking");
  });
});
